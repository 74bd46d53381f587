#include "workspace/object_cache.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "workspace/object_store.h"
#include "workspace/row_forms.h"
#include "workspace/store_actions.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;
using testing::parse_or_die;
using testing::snapshot_of;

TEST(ObjectCache, LengthCountsAsSqliteDoes) {
  testing::temp_home tmp;
  auto db = sqlite_db::open(tmp.dir() + "/t.sqlite", 5000);
  ASSERT_TRUE(db) << db.error();
  const std::string texts[] = {
      "",          "[]",           "plain ascii", "caf\xC3\xA9",      "\xE6\x97\xA5\xE6\x9C\xAC",
      "\xF0\x9F\x98\x80!",         "\x80lead",    "end\xC3",          "cut\xE6\x97",
      "\xFF\x80\x80\x80\x80x",     "a\x80\x80",   std::string("a\0b", 3), std::string("\0", 1),
  };
  for (const std::string& text : texts) {
    auto stmt = db->prepare("SELECT length(?)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, text));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(object_cache::sqlite_length(text), *stmt->column_int64(0)) << sha256_hex(text);
  }
}

// The objects of the project and the store total exactly as the database
// itself answers them, walking every rows text.
std::string objects_read_whole(sqlite_db& db, const std::string& project) {
  auto stmt = db.prepare(
      "SELECT o.sha,o.name,o.bytes,o.meta,o.created_at,json_array_length(o.rows) FROM objects o "
      "JOIN links l ON o.sha=l.sha WHERE l.project=? ORDER BY o.created_at DESC");
  EXPECT_TRUE(stmt->bind_text(1, project));
  json_value out = json_value::array();
  while (*stmt->step()) out.push_back(*object_row_to_json(*stmt));
  return to_compact_json(out);
}

std::int64_t store_total_read_whole(sqlite_db& db) {
  return testing::query_count(db, "SELECT COALESCE(SUM(bytes+length(rows)),0) FROM objects");
}

struct workspace : open_home {
  int probes = 0;

  // As an earlier process left it: a large object elsewhere whose rows hold a
  // two-byte character, leaving a few thousand bytes of room.
  workspace() {
    auto conn = db();
    exec_sql(conn, "INSERT INTO objects VALUES('filler','f',?,'{}','[\"\xC3\xA9\"]','2020')",
             {std::to_string(kStoreBudgetBytes - 5000)});
  }

  Result<json_value> ingest(const std::string& raw, const std::string& records, const std::string& meta = "{}") {
    return ingest_into_active_project(home(), raw, "f.json", parse_or_die(meta), parse_or_die(records).as_array());
  }

  // The snapshot, first and when asked again, lists what the database holds,
  // and the store budget refuses one byte more than the room left, which it
  // admits in full (that probe is removed again).
  void expect_exact(const char* step) {
    SCOPED_TRACE(step);
    auto conn = db();
    const std::string project = *active_project_id(home());
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(to_compact_json(snapshot_of(*ws)["objects"]), objects_read_whole(conn, project)) << pass;
    }
    const std::int64_t room = kStoreBudgetBytes - store_total_read_whole(conn);
    ASSERT_GE(room, 3);
    const std::string probe_meta = R"({"probe":)" + std::to_string(++probes) + "}";
    const auto too_large = static_cast<std::size_t>(room - 1);  // with its rows "[]": one byte over
    EXPECT_EQ(ingest(std::string(too_large, 'p'), "[]", probe_meta), fail("storage_budget_exceeded"));
    auto fits = ingest(std::string(too_large - 1, 'p'), "[]", probe_meta);
    ASSERT_TRUE(fits) << fits.error();
    json_value payload = json_value::object();
    payload.set("id", (*fits)["object_id"]);
    ASSERT_TRUE(object_remove_action(*ws, payload));
  }
};

TEST(ObjectCache, TheSnapshotAndTheStoreBudgetFollowEveryWriteOfTheStore) {
  workspace w;
  const std::string first_project = *active_project_id(w.home());
  {
    // Three objects of an earlier process, stored in the same second.
    auto conn = w.db();
    for (const char* id : {"tie_b", "tie_a", "tie_c"}) {
      exec_sql(conn, "INSERT INTO objects VALUES(?,'t',1,'{}','[1,2]','2021')", {id});
      exec_sql(conn, "INSERT INTO links VALUES(?,?)", {first_project, id});
    }
  }
  w.expect_exact("stored by an earlier process");

  const std::string records = R"([{"k":"\u65e5\u672c"},{"k":"x"},{"k":"y"}])";
  auto a = w.ingest("a,b\n", records);
  ASSERT_TRUE(a) << a.error();
  json_value a_payload = json_value::object();
  a_payload.set("id", (*a)["object_id"]);
  w.expect_exact("ingested");

  ASSERT_TRUE(project_create_action(*w.ws, parse_or_die(R"({"name":"Two"})")));
  ASSERT_TRUE(w.ingest("a,b\n", records));
  w.expect_exact("linked again from another project");
  ASSERT_TRUE(object_remove_action(*w.ws, a_payload));
  w.expect_exact("unlinked there, still stored");

  json_value back = json_value::object();
  back.set("id", first_project);
  ASSERT_TRUE(project_activate_action(*w.ws, back));
  w.expect_exact("back in the first project");
  ASSERT_TRUE(object_remove_action(*w.ws, a_payload));
  w.expect_exact("removed");
  ASSERT_TRUE(w.ingest("a,b\n", records));
  w.expect_exact("stored again");

  // Refused after the budget check: nothing is stored, nothing is kept.
  const std::string raw = "other bytes";
  auto probe = w.ingest(raw, "[]", R"({"m":1})");
  ASSERT_TRUE(probe);
  const std::string probe_id = (*probe)["object_id"].as_string();
  json_value probe_payload = json_value::object();
  probe_payload.set("id", probe_id);
  ASSERT_TRUE(object_remove_action(*w.ws, probe_payload));
  testing::write_file(w.home() + "/objects/" + probe_id, "not the bytes");
  EXPECT_EQ(w.ingest(raw, "[]", R"({"m":1})"), fail("stored_original_hash_mismatch"));
  w.expect_exact("refused after the budget check");
}

// Kept figures hold only while the row keeps the bytes and meta they were
// kept with: a row rewritten with other ones is read afresh.
TEST(ObjectCache, ARowWithOtherBytesOrMetaIsReadAfresh) {
  workspace w;
  auto a = w.ingest("x", R"([{"k":1}])");
  ASSERT_TRUE(a);
  const std::string id = (*a)["object_id"].as_string();
  w.expect_exact("kept");
  auto conn = w.db();
  exec_sql(conn, "UPDATE objects SET rows='[1,2]',meta=json_set(meta,'$.v',1) WHERE sha=?", {id});
  w.expect_exact("other meta");
  exec_sql(conn, "UPDATE objects SET rows='[1,2,3,\"\xC3\xA9\"]',bytes=2 WHERE sha=?", {id});
  w.expect_exact("other bytes");
}

// A workspace opened again starts with nothing kept.
TEST(ObjectCache, AReopenedWorkspaceReadsItsObjectsAfresh) {
  workspace w;
  auto a = w.ingest("x", R"([{"k":1}])");
  ASSERT_TRUE(a);
  w.expect_exact("before");
  w.ws.reset();
  {
    auto conn = w.db();
    exec_sql(conn, "UPDATE objects SET rows='[1,2,3]',created_at='1999' WHERE sha=?", {(*a)["object_id"].as_string()});
  }
  w.ws = *open_workspace(w.home());
  w.expect_exact("changed while the workspace was closed");
}

}  // namespace
}  // namespace varnoke
