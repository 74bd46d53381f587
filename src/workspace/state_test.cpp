#include <gtest/gtest.h>

#include <cstdio>

#include "workspace/store_actions.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;

std::string time_text(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
  return buf;
}

TEST(State, FreshHomeIsExactlyTheDefaultSnapshot) {
  open_home h;
  auto db = h.db();
  auto stmt = db.prepare("SELECT id,created_at FROM projects");
  ASSERT_TRUE(*stmt->step());
  const std::string id = *stmt->column_text(0), created = *stmt->column_text(1);
  auto snap = state_action(*h.ws, json_value());
  ASSERT_TRUE(snap) << snap.error();
  const std::string expected =
      R"({"active_project":")" + id +
      R"(","app_version":"0.6.0","kernel_version":"research-kernel-0.5.0","objects":[],"offline_available":true,)"
      R"("preferences":{},"projects":[{"created_at":")" + created + R"(","id":")" + id +
      R"(","name":"My Research"}],"root":")" + h.home() +
      R"(","schema":"varnoke-workspace-v1","sources":[],"storage_budget":524288000,"storage_bytes":0,"tasks":[]})";
  EXPECT_EQ(to_compact_json(*snap), expected);
}

TEST(State, ListsActiveProjectRowsInTheirFormsNewestFirst) {
  open_home h;
  const std::string p1 = *active_project_id(h.home());
  auto db = h.db();
  exec_sql(db, "INSERT INTO projects VALUES('p2','Other','2000-01-01T00:00:00+00:00')");
  // 201 tasks here and one elsewhere: the 200 newest of the active project are shown.
  for (int i = 0; i < 201; ++i) {
    exec_sql(db, "INSERT INTO tasks VALUES(?,?,'m','prepared','[]','{}',NULL,NULL,?,NULL)",
             {std::string("t").append(std::to_string(i)), p1, time_text(i)});
  }
  exec_sql(db, "INSERT INTO tasks VALUES('other','p2','m','prepared','[]','{}',NULL,NULL,'2099','x')");
  // Unreadable JSON columns and NULLs show null.
  exec_sql(db, "UPDATE tasks SET inputs='[oops',parameters='{\"a\":1,\"a\":2}',result='nope',error='e' WHERE id='t200'");
  exec_sql(db, "UPDATE tasks SET result='{\"r\":1}' WHERE id='t199'");

  exec_sql(db, "INSERT INTO objects VALUES('o_old','Old',3,'{\"raw_sha256\":5}','[{},{}]','2026-01-01T00:00:01+00:00')");
  exec_sql(db, "INSERT INTO objects VALUES('o_new','New',4,'not json','[]','2026-01-02T00:00:00+00:00')");
  exec_sql(db, "INSERT INTO objects VALUES('o_elsewhere','E',100,'{}','[1]','2026-01-03T00:00:00+00:00')");
  exec_sql(db, "INSERT INTO objects VALUES('o_ref','R',0,'{\"reference_only\":true}','[]','2026-01-01T00:00:00+00:00')");
  for (const char* o : {"o_old", "o_new", "o_ref"}) exec_sql(db, "INSERT INTO links VALUES(?,?)", {p1, o});
  exec_sql(db, "INSERT INTO links VALUES('p2','o_old')");
  exec_sql(db, "INSERT INTO links VALUES('p2','o_elsewhere')");
  exec_sql(db, "INSERT INTO sources VALUES('s1','{\"source_id\":\"poly\"}',NULL)");
  exec_sql(db, "INSERT INTO sources VALUES('s2','{bad','{\"status\":\"failed\"}')");

  auto snap = state_action(*h.ws, json_value());
  ASSERT_TRUE(snap) << snap.error();
  const json_value& tasks = (*snap)["tasks"];
  ASSERT_EQ(tasks.size(), 200u);
  EXPECT_EQ(to_compact_json(tasks.at(0)),
            R"({"created_at":")" + time_text(200) +
                R"(","error":"e","id":"t200","inputs":null,"module":"m","parameters":{"a":2},"result":null,"status":"prepared"})");
  EXPECT_EQ(to_compact_json(tasks.at(1)["result"]), R"({"r":1})");
  EXPECT_TRUE(tasks.at(2)["error"].is_null());
  EXPECT_EQ(tasks.at(199)["id"], json_value("t1"));

  const json_value& objects = (*snap)["objects"];
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(to_compact_json(objects.at(0)),
            R"({"bytes":4,"created_at":"2026-01-02T00:00:00+00:00","meta":null,"name":"New","object_id":"o_new","row_count":0,"sha256":null})");
  EXPECT_EQ(to_compact_json(objects.at(1)),
            R"({"bytes":3,"created_at":"2026-01-01T00:00:01+00:00","meta":{"raw_sha256":5},"name":"Old","object_id":"o_old","row_count":2,"sha256":5})");
  EXPECT_EQ(objects.at(2)["row_count"], json_value(0));
  EXPECT_TRUE(objects.at(2)["sha256"].is_null());
  EXPECT_EQ((*snap)["storage_bytes"], json_value(107));

  EXPECT_EQ(to_compact_json((*snap)["sources"]),
            R"([{"config":{"source_id":"poly"},"health":null,"id":"s1"},{"config":null,"health":{"status":"failed"},"id":"s2"}])");
  EXPECT_EQ(to_compact_json((*snap)["projects"].at(1)),
            R"({"created_at":"2000-01-01T00:00:00+00:00","id":"p2","name":"Other"})");
}

TEST(State, UnreadableRowsFailTheSnapshot) {
  struct row {
    const char* setup;
    const char* error_part;
  };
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
    exec_sql(db, "INSERT INTO links SELECT value,'o' FROM settings WHERE key='active_project'");
    auto snap = state_action(*h.ws, json_value());
    ASSERT_FALSE(snap) << c.setup;
    EXPECT_NE(snap.error().find(c.error_part), std::string::npos) << snap.error();
  }
}

}  // namespace
}  // namespace varnoke
