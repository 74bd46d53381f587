/*
 * Runs the upgrade against temporary workspaces and checks its answers, the rows and links left in
 * the database, and the files in the object folder. Objects come from import_file, or from
 * store_legacy_object, which writes row, link and file directly so that a test can choose the meta
 * and rows freely. The refusal test compares a fingerprint of the workspace after each case of its
 * table, while the tests of successful upgrades count rows by object id.
 */
#include "import/object_upgrade.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "import/import_file.h"
#include "import/import_test_support.h"

namespace varnoke {
namespace {

using varnoke::testing::temp_workspace;

// A text that does not parse marks the test as failed but lets it run on with a default value,
// since EXPECT does not return.
json_value doc(std::string_view text) {
  Result<json_value> v = parse_strict_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json_value();
}

json_value id_payload(std::string_view id) { return json_value(json_object{{"id", json_value(id)}}); }

std::string active_project(const temp_workspace& tw) {
  Result<std::string> p = active_project_id(tw.home());
  EXPECT_TRUE(p);
  return p ? *p : "";
}

// Stores an object row, its link to the active project and (unless none) its
// original, as an older program or a restore would have left them.
std::string store_legacy_object(const temp_workspace& tw, std::string_view original, const json_value& meta,
                                std::string_view rows, bool write_original = true) {
  // The id covers the meta and rows but not the original, so two objects with equal meta and rows
  // would get the same id even if their bytes differ.
  const std::string id = sha256_hex(std::string("legacy:") + to_compact_json(meta) + std::string(rows));
  tw.exec("INSERT INTO objects VALUES(?,?,?,?,?,?)",
          {id, "legacy.bin", std::to_string(original.size()), to_compact_json(meta), rows, "2026-01-01T00:00:00+00:00"});
  tw.exec("INSERT INTO links VALUES(?,?)", {active_project(tw), id});
  if (write_original) {
    std::ofstream out(tw.home() + "/objects/" + id, std::ios::binary);
    out << original;
  }
  return id;
}

TEST(ObjectUpgrade, RefusesBeforeWritingAnything) {
  temp_workspace tw;
  Result<json_value> imported = import_file(tw.ws(), tw.write_file("a.csv", "a\n1\n"), json_value());
  ASSERT_TRUE(imported);
  const std::string id = (*imported)["object_id"].as_string();

  // No file is written and the hash is too short to be a digest, so this case shows that the flag
  // is answered before the original is looked for.
  const std::string ref_only = store_legacy_object(
      tw, "", doc(R"({"reference_only":true,"raw_sha256":"00","original_row_count":3})"), "[]", false);
  const std::string tampered = store_legacy_object(
      tw, "changed", doc(R"({"file_format":"csv","raw_sha256":")" + sha256_hex("a\n1\n") + R"("})"), "[]");
  const std::string no_hash = store_legacy_object(tw, "a\n1\n", doc(R"({"file_format":"csv"})"), "[]");
  const std::string bad_meta_id = sha256_hex("bad meta");
  // Inserted by hand because store_legacy_object takes a parsed meta and could not write this
  // broken text.
  tw.exec("INSERT INTO objects VALUES(?,?,?,?,?,?)", {bad_meta_id, "m", "0", "{broken", "[]", "t"});
  tw.exec("INSERT INTO links VALUES(?,?)", {active_project(tw), bad_meta_id});
  // The hash matches here, so the refusal has to come from deriving the records: the header names
  // a twice.
  const std::string bad_csv = store_legacy_object(
      tw, "a,a\n", doc(R"({"file_format":"csv","raw_sha256":")" + sha256_hex("a,a\n") + R"("})"), "[]");
  // A collected response is read again by the strict reader, which refuses a member named twice.
  const std::string twice = R"({"base_fee":30,"base_fee":40,"x":1})";
  // Column 25 in the expected error is the closing quote of the second base_fee: the first member
  // and its comma fill columns 2 to 15, and the second name with its quotes 16 to 25.
  const std::string collected_twice = store_legacy_object(
      tw, twice, doc(R"({"venue":"poly","operation":"fees","raw_sha256":")" + sha256_hex(twice) + R"("})"), "[]");

  // A row whose id is no digest never names a file outside the object folder.
  const std::string odd_id = "../escape";
  // The meta holds the hash of no bytes, which the empty file made below matches, so the hash
  // comparison would let this row through and the form of the id has to stop it.
  tw.exec("INSERT INTO objects VALUES(?,?,?,?,?,?)",
          {odd_id, "o", "0", R"({"file_format":"csv","raw_sha256":")" + sha256_hex("") + R"("})", "[]", "t"});
  tw.exec("INSERT INTO links VALUES(?,?)", {active_project(tw), odd_id});
  std::ofstream(tw.home() + "/escape").close();  // where objects/../escape would lead

  // Linked to another project only.
  tw.exec("INSERT INTO projects VALUES('other','Other','t')", {});
  const std::string elsewhere = sha256_hex("elsewhere");
  tw.exec("INSERT INTO objects VALUES(?,?,?,?,?,?)", {elsewhere, "e", "0", "{}", "[]", "t"});
  tw.exec("INSERT INTO links VALUES('other',?)", {elsewhere});

  struct tc {
    std::string id, error;
  };
  const tc cases[] = {
      {"", "source_not_in_active_project"},
      {elsewhere, "source_not_in_active_project"},
      {std::string(64, 'f'), "source_not_in_active_project"},
      {odd_id, "source_not_in_active_project"},
      {ref_only, "missing_original_reference_only"},
      {tampered, "original_hash_mismatch"},
      {no_hash, "original_hash_mismatch"},
      {bad_meta_id, ""},  // the strict reader's own text
      {bad_csv, "duplicate_csv_header"},
      {collected_twice, "duplicate_json_key at line 1 column 25"},
  };
  // Taken once all rows and files are in place, so a difference seen after a case comes from the
  // upgrade calls.
  const std::string before = tw.fingerprint();
  for (const tc& c : cases) {
    Result<json_value> got = object_upgrade_action(tw.ws(), id_payload(c.id));
    ASSERT_FALSE(got) << c.id;
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    EXPECT_EQ(tw.fingerprint(), before);
  }
  EXPECT_EQ(object_upgrade_action(tw.ws(), json_value()).error(), "source_not_in_active_project");
}

TEST(ObjectUpgrade, ALookupTheDatabaseCannotPrepareIsNotInTheProject) {
  temp_workspace tw;
  Result<json_value> imported = import_file(tw.ws(), tw.write_file("a.csv", "a\n1\n"), json_value());
  ASSERT_TRUE(imported);
  tw.exec("ALTER TABLE links RENAME TO links_elsewhere", {});
  // With the table renamed, the lookup's SQL cannot be prepared. The whole result is compared, so
  // the database's own message must not show through.
  EXPECT_EQ(object_upgrade_action(tw.ws(), id_payload((*imported)["object_id"].as_string())),
            fail("source_not_in_active_project"));
}

// The records come out equal and the version is already the current one, yet the object is
// replaced: the upgrade reports the comparison and does not branch on it.
TEST(ObjectUpgrade, UnchangedCsvGetsANewObjectAndTheOldLinkGoes) {
  temp_workspace tw;
  Result<json_value> imported = import_file(tw.ws(), tw.write_file("a.csv", "ts_ms,x,venue\n7,y,v\n"), json_value());
  ASSERT_TRUE(imported);
  const std::string old_id = (*imported)["object_id"].as_string();

  Result<json_value> up = object_upgrade_action(tw.ws(), id_payload(old_id));
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ((*up)["normalized_records_changed"], json_value(false));
  EXPECT_EQ((*up)["old_frozen_tasks_preserved"], json_value(true));
  const json_value& fresh = (*up)["new_object"];
  const std::string new_id = fresh["object_id"].as_string();
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(fresh["name"], json_value("a.csv"));
  EXPECT_EQ(fresh["row_count"], json_value(1));
  const json_value& migration = fresh["meta"]["migration"];
  EXPECT_EQ(migration["from_object_id"], json_value(old_id));
  EXPECT_EQ(migration["from_version"], json_value("normalized-records-1"));
  EXPECT_TRUE(migration["at"].is_string());
  EXPECT_EQ(migration["normalized_records_changed"], json_value(false));
  // The new meta starts as the old one, so the time of receipt carries over and migration.at tells
  // when the upgrade ran.
  EXPECT_EQ(fresh["meta"]["received_at"], (*imported)["meta"]["received_at"]);

  const std::string project = active_project(tw);
  EXPECT_EQ(tw.count("SELECT COUNT(*) FROM links WHERE sha=?", old_id), 0);
  EXPECT_EQ(tw.count("SELECT COUNT(*) FROM links WHERE sha=?", new_id), 1);
  EXPECT_EQ(tw.count("SELECT COUNT(*) FROM objects WHERE sha=?", old_id), 1);  // frozen tasks still find it
  EXPECT_TRUE(std::filesystem::exists(tw.home() + "/objects/" + old_id));
  EXPECT_TRUE(std::filesystem::exists(tw.home() + "/objects/" + new_id));
}

TEST(ObjectUpgrade, RederivesOlderObjects) {
  temp_workspace tw;
  struct tc {
    std::string original, meta, rows, want_records;
    bool changed;
  };
  const std::string csv = "ts_ms\n42\n";
  // The fold turns SELL into side ask and copies t into ts_ms as the text "5", where the plain CSV
  // above yields the number 42.
  const std::string compact = "event_type,side,t\ndelta,SELL,5\n";
  const std::string fees = R"({"base_fee":30,"x":1})";
  const tc cases[] = {
      // rows that do not read, no version, no venue given at import: the meta's venue fills it
      {csv, R"({"file_format":"csv","venue":"user_import","raw_sha256":")" + sha256_hex(csv) + R"("})", "not json",
       R"([{"ts_ms":42,"venue":"user_import"}])", true},
      // a compact order-book import is folded again with the profile it was imported with
      {compact,
       R"({"file_format":"csv","import_profile":"marketlens_compact","venue":"m","normalized_version":"old","raw_sha256":")" +
           sha256_hex(compact) + R"("})",
       R"([{"event_type":"delta","kind":"delta","side":"ask","t":"5","ts_ms":"5","venue":"m"}])",
       R"([{"event_type":"delta","kind":"delta","side":"ask","t":"5","ts_ms":"5","venue":"m"}])", false},
  };
  for (const tc& c : cases) {
    const std::string id = store_legacy_object(tw, c.original, doc(c.meta), c.rows);
    Result<json_value> up = object_upgrade_action(tw.ws(), id_payload(id));
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ((*up)["normalized_records_changed"], json_value(c.changed)) << c.meta;
    const json_value& fresh = (*up)["new_object"];
    // In the first case both sides read a member that the meta lacks; the second expects the text
    // old.
    EXPECT_EQ(fresh["meta"]["migration"]["from_version"], doc(c.meta)["normalized_version"]);
    EXPECT_EQ(fresh["meta"]["normalized_version"], json_value("normalized-records-1"));
    // Matches the stored text exactly, so the expected records need the same member order and
    // spacing, and no single quote, as they are spliced into the SQL.
    EXPECT_EQ(tw.count("SELECT COUNT(*) FROM objects WHERE sha=? AND rows='" + c.want_records + "'",
                       fresh["object_id"].as_string()),
              1)
        << c.meta;
  }

  // A collected response (no file format) is normalized again with its own meta.
  const std::string id = store_legacy_object(
      tw, fees,
      doc(R"({"venue":"poly","operation":"fees","response_sha256":"r","raw_sha256":")" + sha256_hex(fees) + R"("})"),
      "[]");
  Result<json_value> up = object_upgrade_action(tw.ws(), id_payload(id));
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ((*up)["normalized_records_changed"], json_value(true));
  EXPECT_EQ((*up)["new_object"]["row_count"], json_value(1));
  // Only base_fee reaches the projection; x is left out.
  EXPECT_EQ(tw.count("SELECT COUNT(*) FROM objects WHERE sha=? AND "
                     "json_extract(rows,'$[0].review_projection_exact_json')='{\"base_fee\":30}'",
                     (*up)["new_object"]["object_id"].as_string()),
            1);
}

}  // namespace
}  // namespace varnoke
