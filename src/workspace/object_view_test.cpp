/*
 * Exercises the preview and remove actions on objects that were ingested for real, and on rows
 * inserted by hand for states that ingest does not produce, such as a reference without an
 * original or broken rows text. Ingest always links to the active project, so creating or
 * activating a project between the calls decides which link a later ingest adds or a removal
 * deletes. The removal tests check the tables and the objects folder together, since an object
 * lives in both.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "workspace/object_store.h"
#include "workspace/store_actions.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;
using testing::parse_or_die;
using testing::query_count;

json_value id_payload(const std::string& id) { return json_value(json_object{{"id", json_value(id)}}); }

// Throws on failure because the fatal assertions of GoogleTest work only in functions that return
// void. The exception fails the calling test with the error as its text.
std::string ingest_id(const open_home& h, const std::string& raw, json_array records, const std::string& meta = "{}") {
  auto r = ingest_into_active_project(h.home(), raw, "n", parse_or_die(meta), std::move(records));
  if (!r) throw std::runtime_error(r.error());
  return (*r)["object_id"].as_string();
}

// Every record holds its own index, so a test can tell which records were kept and not only how
// many.
json_array numbered(int n) {
  json_array out;
  for (int i = 0; i < n; ++i) out.push_back(json_value(json_object{{"i", json_value(i)}}));
  return out;
}

TEST(ObjectPreview, AnswersFirstThirtyRecordsAndExcerpt) {
  open_home h;
  const std::string five = ingest_id(h, "short valid UTF-8 text: \xe7\xa0\x94\xe7\xa9\xb6", numbered(5));
  auto p5 = object_preview_action(*h.ws, id_payload(five));
  ASSERT_TRUE(p5) << p5.error();
  EXPECT_EQ((*p5)["rows"].size(), 5u);
  EXPECT_EQ((*p5)["raw_excerpt"], json_value("short valid UTF-8 text: \xe7\xa0\x94\xe7\xa9\xb6"));
  EXPECT_EQ((*p5)["object_id"], json_value(five));
  EXPECT_EQ((*p5)["preview_byte_limit"], json_value(100000));
  // The answer has exactly five members: the four read above and records_exact_json.
  EXPECT_EQ(p5->size(), 5u);

  const std::string many = ingest_id(h, "x", numbered(1000));
  auto p1000 = object_preview_action(*h.ws, id_payload(many));
  ASSERT_EQ((*p1000)["rows"].size(), 30u);
  // Index 29 holding the number 29 shows that the first thirty records were kept, in their order.
  EXPECT_EQ((*p1000)["rows"].at(29)["i"], json_value(29));

  const std::string none = ingest_id(h, "y", {});
  auto p0 = object_preview_action(*h.ws, id_payload(none));
  EXPECT_EQ(to_compact_json((*p0)["rows"]), "[]");
  EXPECT_EQ((*p0)["records_exact_json"], json_value("[]"));

  // Member b is given before a but printed after it, since members are written in alphabetical
  // order. Empty containers stay on one line, and the string 1.50 keeps its trailing zero.
  const std::string nested = ingest_id(h, "z", parse_or_die(R"([{"b":[1,{}],"a":"1.50"},[]])").as_array());
  auto pn = object_preview_action(*h.ws, id_payload(nested));
  EXPECT_EQ((*pn)["records_exact_json"],
            json_value("[\n  {\n    \"a\": \"1.50\",\n    \"b\": [\n      1,\n      {}\n    ]\n  },\n  []\n]"));
}

TEST(ObjectPreview, ExcerptIsNullWhenTheCutSplitsACharacter) {
  open_home h;
  // 99,999 ASCII bytes then a 3-byte character: the cut at 100,000 falls inside it.
  std::string inside = std::string(99999, 'a');
  for (int i = 0; i < 300000; ++i) inside += "\xe7\xa0\x94";
  // 99,998 + 2 = 100,000, so the first two-byte character just fits and the excerpt remains valid
  // text.
  std::string between = std::string(99998, 'a');
  for (int i = 0; i < 300000; ++i) between += "\xc3\xa9";  // 2-byte characters end exactly at 100,000
  const std::string a = ingest_id(h, inside, {});
  const std::string b = ingest_id(h, between, {});
  EXPECT_TRUE((*object_preview_action(*h.ws, id_payload(a)))["raw_excerpt"].is_null());
  auto pb = object_preview_action(*h.ws, id_payload(b));
  ASSERT_TRUE((*pb)["raw_excerpt"].is_string());
  EXPECT_EQ((*pb)["raw_excerpt"].as_string(), between.substr(0, 100000));
}

TEST(ObjectPreview, FailuresAndObjectsOutsideTheProject) {
  open_home h;
  const std::string id = ingest_id(h, "raw", numbered(2));
  ASSERT_TRUE(project_create_action(*h.ws, parse_or_die(R"({"name":"Elsewhere"})")));
  EXPECT_TRUE(object_preview_action(*h.ws, id_payload(id)));  // not linked to the active project

  // A well-formed id that is not stored and a payload without an id end alike: the query finds no
  // row.
  EXPECT_EQ(object_preview_action(*h.ws, id_payload(std::string(64, 'e'))).error(), "Query returned no rows");
  EXPECT_EQ(object_preview_action(*h.ws, json_value()).error(), "Query returned no rows");

  auto db = h.db();
  // The row claims 0 bytes and no file is written for it, as for an object known by reference
  // alone.
  const std::string ref(64, 'a');
  exec_sql(db, "INSERT INTO objects VALUES(?,'r',0,'{\"reference_only\":true}','[]','t')", {ref});
  EXPECT_EQ(object_preview_action(*h.ws, id_payload(ref)).error(), "reference_only_no_original");
  // A stored id that is no digest never names a path outside the objects folder.
  exec_sql(db, "INSERT INTO objects VALUES('../workspace.lock','r',0,'{}','[]','t')");
  // The row exists, so the lookup and the parsing succeed, and it is the check of the id's form
  // that ends the call before a path is built from it.
  EXPECT_EQ(object_preview_action(*h.ws, id_payload("../workspace.lock")).error(), "reference_only_no_original");

  // This row has no original either, yet the JSON error is the one reported, because the rows are
  // parsed first.
  const std::string broken(64, 'b');
  exec_sql(db, "INSERT INTO objects VALUES(?,'r',0,'{}','[oops','t')", {broken});
  auto bad = object_preview_action(*h.ws, id_payload(broken));
  ASSERT_FALSE(bad);
  // Only the position part of the parser's message is checked, not its wording or the column.
  EXPECT_NE(bad.error().find(" at line 1 column "), std::string::npos) << bad.error();
}

TEST(ObjectRemove, RefusesBadIdsAndFrozenInputs) {
  open_home h;
  const std::string id = ingest_id(h, "raw", numbered(1));
  // One character short, a letter beyond f, empty, and one character too long.
  for (const std::string& bad : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string(), std::string(65, 'a')}) {
    EXPECT_EQ(object_remove_action(*h.ws, id_payload(bad)).error(), "invalid_object_id") << bad;
  }
  auto db = h.db();
  // The task belongs to another project, is already completed and names the object second in its
  // list. None of this releases the object.
  exec_sql(db, "INSERT INTO tasks VALUES('t','other-project','m','completed',?,'{}',NULL,NULL,'x',NULL)",
           {"[\"" + std::string(64, '0') + "\",\"" + id + "\"]"});
  EXPECT_EQ(object_remove_action(*h.ws, id_payload(id)).error(), "source_referenced_by_frozen_task");
  // The refusal comes before the unlink, so the link and the file are both still there.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM links WHERE sha=?", {id}), 1);
  EXPECT_TRUE(std::filesystem::exists(h.home() + "/objects/" + id));
}

TEST(ObjectRemove, UnlinksFromActiveProjectAndDropsTheLastCopy) {
  open_home h;
  // Read before the second project is created, because creating it changes the active project.
  const std::string first_project = *active_project_id(h.home());
  const std::string id = ingest_id(h, "shared", numbered(1));
  ASSERT_TRUE(project_create_action(*h.ws, parse_or_die(R"({"name":"Two"})")));
  ASSERT_EQ(ingest_id(h, "shared", numbered(1)), id);  // linked from both projects
  auto db = h.db();

  // The second project is active here, so only its link goes. The first project's link keeps the
  // row and the file.
  auto r = object_remove_action(*h.ws, id_payload(id));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_compact_json(*r), R"({"removed_from_project":true})");
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM links WHERE sha=? AND project=?", {id, first_project}), 1);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=?", {id}), 1);
  EXPECT_TRUE(std::filesystem::exists(h.home() + "/objects/" + id));

  // Not linked here any more: nothing changes, still answered as removed.
  EXPECT_TRUE(object_remove_action(*h.ws, id_payload(id)));
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=?", {id}), 1);

  // Back in the first project, the removal deletes the last link, and with it the row and the
  // file.
  ASSERT_TRUE(project_activate_action(*h.ws, id_payload(first_project)));
  ASSERT_TRUE(object_remove_action(*h.ws, id_payload(id)));
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=?", {id}), 0);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM links WHERE sha=?", {id}), 0);
  EXPECT_FALSE(std::filesystem::exists(h.home() + "/objects/" + id));

  // Stored nowhere, or a reference-only row without a file: removal still answers true.
  EXPECT_TRUE(object_remove_action(*h.ws, id_payload(std::string(64, 'c'))));
  const std::string ref(64, 'd');
  // The row and its link are inserted by hand with no file in the folder, so the removal must get
  // by without one.
  exec_sql(db, "INSERT INTO objects VALUES(?,'r',0,'{\"reference_only\":true}','[]','t')", {ref});
  exec_sql(db, "INSERT INTO links VALUES(?,?)", {first_project, ref});
  EXPECT_TRUE(object_remove_action(*h.ws, id_payload(ref)));
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=?", {ref}), 0);
}

TEST(ObjectRemove, UpperCaseIdNamesNeitherRowsNorAnotherObjectsFile) {
  open_home h;
  const std::string id = ingest_id(h, "raw", numbered(1));
  std::string upper = id;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id check accepts both cases, so the call goes through and answers success, but its deletes
  // match no row.
  ASSERT_TRUE(object_remove_action(*h.ws, id_payload(upper)));
  auto db = h.db();
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=?", {id}), 1);
  // The file is looked up under the upper-case name, which on a case-sensitive file system is a
  // different file from the stored one.
  EXPECT_TRUE(std::filesystem::exists(h.home() + "/objects/" + id));
}

}  // namespace
}  // namespace varnoke
