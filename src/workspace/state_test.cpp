/*
 * Checks the workspace snapshot built from rows that the tests insert by SQL into a temporary
 * home. state_action gives the snapshot as written text and workspace_state as a value; the tests
 * compare the text with literal JSON and, for failures and odd stored results, the two forms with
 * each other. The expected strings rely on the compact form listing members in name order, and the
 * expected order of tasks on creation times whose text order is their time order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "workspace/store_actions.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;

// Zero padding keeps text order equal to time order while i is below 3600; 200 gives the time of
// day 00:03:20.
std::string time_text(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
  return buf;
}

// "t<i>", built by appending: GCC 12 warns falsely (-Wrestrict) on a literal
// added to a temporary string.
std::string task_id(std::size_t i) {
  std::string id = "t";
  id += std::to_string(i);
  return id;
}

TEST(State, FreshHomeIsExactlyTheDefaultSnapshot) {
  open_home h;
  auto db = h.db();
  auto stmt = db.prepare("SELECT id,created_at FROM projects");
  ASSERT_TRUE(*stmt->step());
  // The expected text takes the default project's id and creation time from the database, as
  // nothing in the test sets them.
  const std::string id = *stmt->column_text(0), created = *stmt->column_text(1);
  auto snap = state_action(*h.ws, json_value());
  ASSERT_TRUE(snap) << snap.error();
  const std::string expected =
      R"({"active_project":")" + id +
      R"(","app_version":"0.6.0","kernel_version":"research-kernel-0.5.0","objects":[],"offline_available":true,)"
      R"("preferences":{},"projects":[{"created_at":")" + created + R"(","id":")" + id +
      R"(","name":"My Research"}],"root":")" + h.home() +
      R"(","schema":"varnoke-workspace-v1","sources":[],"storage_budget":524288000,"storage_bytes":0,"tasks":[]})";
  // The whole text is compared, so a member added, dropped or moved fails here. The budget of
  // 524288000 bytes is 500 MiB.
  EXPECT_EQ(to_compact_json(*snap), expected);
}

TEST(State, ListsActiveProjectRowsInTheirFormsNewestFirst) {
  open_home h;
  const std::string p1 = *active_project_id(h.home());
  auto db = h.db();
  // Its early creation time puts this project after the default one, which is why it is looked up
  // at index 1 below.
  exec_sql(db, "INSERT INTO projects VALUES('p2','Other','2000-01-01T00:00:00+00:00')");
  // 201 tasks here and one elsewhere: the 200 newest of the active project are shown.
  for (int i = 0; i < 201; ++i) {
    exec_sql(db, "INSERT INTO tasks VALUES(?,?,'m','prepared','[]','{}',NULL,NULL,?,NULL)",
             {std::string("t").append(std::to_string(i)), p1, time_text(i)});
  }
  // The latest time of all: this task would stand first if those of other projects were let in.
  exec_sql(db, "INSERT INTO tasks VALUES('other','p2','m','prepared','[]','{}',NULL,NULL,'2099','x')");
  // Unreadable JSON columns and NULLs show null.
  exec_sql(db, "UPDATE tasks SET inputs='[oops',parameters='{\"a\":1,\"a\":2}',result='nope',error='e' WHERE id='t200'");
  exec_sql(db, "UPDATE tasks SET result='{\"r\":1}' WHERE id='t199'");

  // Linked to both projects below, yet it must be listed once.
  exec_sql(db, "INSERT INTO objects VALUES('o_old','Old',3,'{\"raw_sha256\":5}','[{},{}]','2026-01-01T00:00:01+00:00')");
  exec_sql(db, "INSERT INTO objects VALUES('o_new','New',4,'not json','[]','2026-01-02T00:00:00+00:00')");
  exec_sql(db, "INSERT INTO objects VALUES('o_elsewhere','E',100,'{}','[1]','2026-01-03T00:00:00+00:00')");
  // One second older than o_old, so last of the three; with no raw_sha256 in its meta, its sha256
  // shows null.
  exec_sql(db, "INSERT INTO objects VALUES('o_ref','R',0,'{\"reference_only\":true}','[]','2026-01-01T00:00:00+00:00')");
  for (const char* o : {"o_old", "o_new", "o_ref"}) exec_sql(db, "INSERT INTO links VALUES(?,?)", {p1, o});
  exec_sql(db, "INSERT INTO links VALUES('p2','o_old')");
  exec_sql(db, "INSERT INTO links VALUES('p2','o_elsewhere')");
  exec_sql(db, "INSERT INTO sources VALUES('s1','{\"source_id\":\"poly\"}',NULL)");
  exec_sql(db, "INSERT INTO sources VALUES('s2','{bad','{\"status\":\"failed\"}')");

  const json_value snap = testing::snapshot_of(*h.ws);
  const json_value& tasks = snap["tasks"];
  ASSERT_EQ(tasks.size(), 200u);
  EXPECT_EQ(to_compact_json(tasks.at(0)),
            R"({"created_at":")" + time_text(200) +
                R"(","error":"e","id":"t200","inputs":null,"module":"m","parameters":{"a":2},"result":null,"status":"prepared"})");
  EXPECT_EQ(to_compact_json(tasks.at(1)["result"]), R"({"r":1})");
  EXPECT_TRUE(tasks.at(2)["error"].is_null());
  // Index k holds task 200 - k, so the last of the 200 is t1, and t0, the oldest, is cut off.
  EXPECT_EQ(tasks.at(199)["id"], json_value("t1"));

  const json_value& objects = snap["objects"];
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(to_compact_json(objects.at(0)),
            R"({"bytes":4,"created_at":"2026-01-02T00:00:00+00:00","meta":null,"name":"New","object_id":"o_new","row_count":0,"sha256":null})");
  EXPECT_EQ(to_compact_json(objects.at(1)),
            R"({"bytes":3,"created_at":"2026-01-01T00:00:01+00:00","meta":{"raw_sha256":5},"name":"Old","object_id":"o_old","row_count":2,"sha256":5})");
  EXPECT_EQ(objects.at(2)["row_count"], json_value(0));
  EXPECT_TRUE(objects.at(2)["sha256"].is_null());
  // 3 + 4 + 100 + 0: the total covers the objects of both projects, o_elsewhere too, though the
  // list shows only the active project's.
  EXPECT_EQ(snap["storage_bytes"], json_value(107));

  EXPECT_EQ(to_compact_json(snap["sources"]),
            R"([{"config":{"source_id":"poly"},"health":null,"id":"s1"},{"config":null,"health":{"status":"failed"},"id":"s2"}])");
  EXPECT_EQ(to_compact_json(snap["projects"].at(1)),
            R"({"created_at":"2000-01-01T00:00:00+00:00","id":"p2","name":"Other"})");
}

TEST(State, UnreadableRowsFailTheSnapshot) {
  struct row {
    const char* setup;
    const char* error_part;
  };
  // The first case fails while SQLite evaluates json_array_length, so the error comes from the
  // step itself. The others do step to a row and fail when a column of the wrong storage class is
  // read.
  const row cases[] = {
      {"INSERT INTO objects VALUES('o','n',1,'{}','[oops','t')", "malformed JSON"},
      {"INSERT INTO objects VALUES('o','n','many','{}','[]','t')", "Invalid column type Text"},
      {"INSERT INTO tasks VALUES('t',(SELECT value FROM settings WHERE key='active_project'),'m',X'41','[]','{}',NULL,NULL,'x',NULL)",
       "Invalid column type Blob"},
      {"INSERT INTO sources VALUES('s',X'7b7d',NULL)", "Invalid column type Blob"},
  };
  for (const auto& c : cases) {
    open_home h;
    auto db = h.db();
    exec_sql(db, c.setup);
    // Object rows are reached only through a link to the active project; in the cases without an
    // object this link matches nothing.
    exec_sql(db, "INSERT INTO links SELECT value,'o' FROM settings WHERE key='active_project'");
    auto snap = state_action(*h.ws, json_value());
    ASSERT_FALSE(snap) << c.setup;
    EXPECT_NE(snap.error().find(c.error_part), std::string::npos) << snap.error();
    // The value form must fail with the very same text.
    EXPECT_EQ(workspace_state(*h.ws).error(), snap.error());
  }
}

// With several unreadable parts, both forms answer the failure met first in
// the order projects, objects, tasks, sources, preferences, and within a row
// in the order of its query's columns.
TEST(State, OfSeveralUnreadablePartsTheFirstInReadingOrderFails) {
  struct row {
    std::vector<const char*> setup;
    const char* error_part;
  };
  constexpr const char* kBadTask =
      "INSERT INTO tasks VALUES('t',(SELECT value FROM settings WHERE key='active_project'),'m',X'41','[]','{}',"
      "NULL,NULL,'x',NULL)";
  // The status is the query's third column, the creation time its last.
  constexpr const char* kBadTaskStatusAndTime =
      "INSERT INTO tasks VALUES('t',(SELECT value FROM settings WHERE key='active_project'),'m',X'41','[]','{}',"
      "NULL,NULL,X'42',NULL)";
  constexpr const char* kBadSource = "INSERT INTO sources VALUES('s',X'7b7d',NULL)";
  constexpr const char* kBadPreferences = "INSERT INTO settings VALUES('preferences','{')";
  constexpr const char* kBadProject = "INSERT INTO projects VALUES('p',X'41','2000')";
  // The second and third rows each drop the part that failed in the row before, so the next in
  // order comes forward. The text form reads sources and preferences before the tasks, yet the
  // first row expects the task's error. The last row has two bad columns in one task: created_at
  // stands before status in the written text, but status must be the one reported.
  const row cases[] = {
      {{kBadTask, kBadSource, kBadPreferences}, "name: status"},
      {{kBadSource, kBadPreferences}, "name: config"},
      {{kBadPreferences}, "EOF while parsing"},
      {{kBadProject, kBadTask}, "name: name"},
      {{kBadTaskStatusAndTime}, "name: status"},
  };
  for (const auto& c : cases) {
    open_home h;
    auto db = h.db();
    for (const char* sql : c.setup) exec_sql(db, sql);
    auto snap = state_action(*h.ws, json_value());
    ASSERT_FALSE(snap) << c.error_part;
    EXPECT_NE(snap.error().find(c.error_part), std::string::npos) << snap.error();
    EXPECT_EQ(workspace_state(*h.ws).error(), snap.error());
  }
}

// Tasks of equal times come in the order the one query over whole rows gave
// them, across the cut at 200 as well.
TEST(State, TasksOfEqualTimesKeepTheDatabasesOrder) {
  open_home h;
  const std::string project = *active_project_id(h.home());
  auto db = h.db();
  for (int i = 0; i < 250; ++i) {
    // 7919 shares no factor with 250, so i * 7919 % 250 gives each id once but out of order: 0,
    // 169, 88 and so on. The times take three values; the two newest fill 166 places, so the cut
    // at 200 falls inside the 84 tasks of the oldest.
    exec_sql(db, "INSERT INTO tasks VALUES(?,?,'m','completed','[]','{}','{\"r\":1}',NULL,?,NULL)",
             {task_id(i * 7919 % 250), project, time_text(i % 3)});
  }
  // The reference order: one plain query over whole rows, where the snapshot sorts row ids first
  // and fetches each row afterwards.
  auto whole_rows = *db.prepare(
      "SELECT id,module,status,inputs,parameters,result,error,created_at FROM tasks WHERE project=? "
      "ORDER BY created_at DESC LIMIT 200");
  ASSERT_TRUE(whole_rows.bind_text(1, project));
  json_value expected = json_value::array();
  while (*whole_rows.step()) expected.push_back(*whole_rows.column_text(0));
  const json_value snap = testing::snapshot_of(*h.ws);
  json_value shown = json_value::array();
  for (const json_value& task : snap["tasks"].as_array()) shown.push_back(task["id"]);
  EXPECT_EQ(shown, expected);
}

// A stored result shows as the ordinary reader reads it, whatever its form:
// the snapshot's text holds the compact text of that reading (null where the
// text does not read), and is the compact text of the snapshot's value.
TEST(State, StoredResultsOfAnyFormShowAsTheyRead) {
  // nested(2) is [[]]; below, 127 levels still read and 128 do not.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct row {
    const char* what;
    std::optional<std::string> stored;
    // The result as it must stand in the snapshot's text, byte for byte.
    std::string shown;
  };
  const row cases[] = {
      {"compact", R"({"a":[1,"x"],"b":{}})", R"({"a":[1,"x"],"b":{}})"},
      {"repeated key", R"({"a":1,"a":2})", R"({"a":2})"},
      {"keys out of order", R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      {"white space", " [ 1 ,\n\"x\" ] ", R"([1,"x"])"},
      {"escapes the writer does not make", R"("\u0041\/\u001F\u0008")", R"("A/\u001f\b")"},
      {"invalid UTF-8", "\"\xff\"", "null"},
      {"nesting at the limit", nested(127), nested(127)},
      {"nesting over the limit", nested(128), "null"},
      {"not JSON", "nope", "null"},
      {"NULL", std::nullopt, "null"},
  };
  open_home h;
  const std::string project = *active_project_id(h.home());
  auto db = h.db();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto stmt = *db.prepare("INSERT INTO tasks VALUES(?,?,'m','completed','[]','{}',?,NULL,?,NULL)");
    // bind_text copies, so the temporary string may go as soon as the call is over.
    ASSERT_TRUE(stmt.bind_text(1, task_id(i)));
    ASSERT_TRUE(stmt.bind_text(2, project));
    ASSERT_TRUE(cases[i].stored ? stmt.bind_text(3, *cases[i].stored) : stmt.bind_null(3));
    ASSERT_TRUE(stmt.bind_text(4, time_text(static_cast<int>(i))));
    ASSERT_TRUE(stmt.run());
  }
  auto written = state_action(*h.ws, json_value());
  ASSERT_TRUE(written) << written.error();
  const std::string text = to_compact_json(*written);
  EXPECT_EQ(text, to_compact_json(*workspace_state(*h.ws)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The task's whole object is searched for, so a result is matched together with its own id and
    // cannot be found in another task's row.
    const std::string shown = R"({"created_at":")" + time_text(static_cast<int>(i)) + R"(","error":null,"id":"t)" +
                              std::to_string(i) + R"(","inputs":[],"module":"m","parameters":{},"result":)" +
                              cases[i].shown + R"(,"status":"completed"})";
    EXPECT_NE(text.find(shown), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace varnoke
