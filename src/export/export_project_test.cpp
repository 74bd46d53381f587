/*
 * Runs the export against a temporary workspace and judges it by reading the written ZIP, HTML or
 * Markdown file back. A test fills the workspace through export_home, often bends the stored rows
 * with direct SQL, calls export_project and compares the manifest found in the output with what
 * was stored. The cases cover which originals travel, what is redacted, what stops an export and
 * where the budgets end. Two local helpers decode the HTML report and pick out characters HTML
 * forbids. The last test calls the collecting and counting functions directly.
 */
#include "export/export_project.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <clocale>
#include <cuchar>
#include <filesystem>
#include <functional>

#include "common/sha256.h"
#include "export/export_test_support.h"
#include "workspace/store_actions.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using testing::entry_for;
using testing::entry_names;
using testing::entry_sha256;
using testing::entry_text;
using testing::exec_sql;
using testing::export_home;
using testing::html_manifest;
using testing::markdown_manifest;
using testing::parse_or_die;
using testing::read_file;
using testing::read_package_independently;

// One record in the writer's own compact form, so the packaged records text can be compared with
// it byte for byte.
constexpr const char* kRecords = R"([{"kind":"payoff","payouts":["1","0"],"scenario":"A"}])";

TEST(ExportProject, AnOwnedAndADefaultLicenceObjectGiveOneIncludedOriginal) {
  export_home h;
  const std::string owned = h.add_object(R"({"a":1})", R"({"license":"user_owned","venue":"v"})", kRecords,
                                         "owned.json");
  // Carries no licence in its meta. It is verified like the first object, but the licence test
  // refuses a missing value, so it stays out although include_raw is set.
  const std::string other = h.add_object("x,y\n", R"({"venue":"v"})", R"([{"kind":"note"}])", "other.csv");
  const std::string target = h.path("package.zip");

  auto answer = export_project(*h.ws, target, "zip", "en", true);
  ASSERT_TRUE(answer) << answer.error();
  // Compares the whole answer, so an additional member would fail as well as a wrong one.
  EXPECT_EQ(*answer, parse_or_die(R"({"format":"zip","path":")" + target + R"(","raw_objects":1})"));

  const json_value pkg = read_package_independently(target);
  // Comparing the full list fixes the order of the entries and also proves that nothing of the
  // second object was packed.
  EXPECT_EQ(entry_names(pkg), (std::vector<std::string>{"manifest.json", "report.html", "objects/" + owned,
                                                         "normalized/" + owned + ".json"}));
  const std::string manifest_text = entry_text(pkg, "manifest.json");
  const json_value manifest = parse_or_die(manifest_text);
  EXPECT_EQ(to_pretty_json(manifest), manifest_text);  // pretty, keys in order, no trailing line break

  const json_value& included = entry_for(manifest, owned);
  EXPECT_TRUE(included["raw_included"].as_bool());
  EXPECT_TRUE(included["normalization_integrity_verified"].as_bool());
  EXPECT_FALSE(included["frozen_reference_only"].as_bool());
  EXPECT_EQ(included["sha256"], json_value(entry_sha256(pkg, "objects/" + owned)));
  // The line above ties the manifest to the packed bytes; this one ties it to the bytes that were
  // first stored.
  EXPECT_EQ(included["sha256"], json_value(sha256_hex(R"({"a":1})")));
  EXPECT_EQ(included["normalized_sha256"], json_value(entry_sha256(pkg, "normalized/" + owned + ".json")));
  EXPECT_EQ(entry_text(pkg, "normalized/" + owned + ".json"), kRecords);
  const json_value& referenced = entry_for(manifest, other);
  EXPECT_FALSE(referenced["raw_included"].as_bool());
  // Verification depends on the records hash alone, not on the licence, so an object that stays
  // out can still be verified.
  EXPECT_TRUE(referenced["normalization_integrity_verified"].as_bool());
  // The top-level member is set only by include_object, after both texts have passed. Its absence
  // shows that no records travel.
  EXPECT_FALSE(referenced.contains("normalized_sha256"));

  // The report of the package is the one the format "html" writes, apart from its moment.
  EXPECT_NE(entry_text(pkg, "report.html").find("<pre>{\n  &quot;all_frozen_inputs_located&quot;: true,"),
            std::string::npos);
  // With nothing to list, these members are empty arrays rather than null or absent.
  EXPECT_EQ(manifest["tasks"], json_value::array());
  EXPECT_EQ(manifest["missing_frozen_input_ids"], json_value::array());
}

TEST(ExportProject, TheManifestDescribesProjectTasksFrozenOnlyObjectsAndEnvironment) {
  export_home h;
  const std::string linked = h.add_object("a\n1\n", R"({"license":"user_owned"})", kRecords, "linked.csv");
  const std::string removed = h.add_object("b\n2\n", R"({"license":"user_owned"})", kRecords, "removed.csv");
  auto db = h.db();
  // Takes the object out of the project but leaves its row in the store. The export can then find
  // it only through the inputs of a task.
  exec_sql(db, "DELETE FROM links WHERE sha=?", {removed});
  // The inputs mix a linked id, an unlinked one, an unknown one, a number and a repeat. The number
  // is skipped by the collector, and the repeat by the set of ids already seen.
  h.add_task("history", "completed", R"([")" + linked + R"(",")" + removed + R"(","missing-1",5,")" + removed + R"("])",
             R"({"api_key":"k","size":"1"})", R"({"parameters":{"size":"1"},"results":[]})",
             "2026-02-01T00:00:00+00:00");
  // Older than the first task, so it comes second in the manifest. Of its inputs only "missing-2"
  // is new by the time it is read.
  h.add_task("weather", "prepared", R"([")" + removed + R"(","missing-1","missing-2"])", "{}", std::nullopt,
             "2026-01-01T00:00:00+00:00");

  const std::string target = h.path("out.md");
  auto answer = export_project(*h.ws, target, "md", "zh", false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["raw_objects"], json_value(0));
  const json_value m = markdown_manifest(target);
  EXPECT_TRUE(read_file(target).starts_with("# Varnoke 研究报告\n"));

  auto state = workspace_state(*h.ws);
  ASSERT_TRUE(state);
  EXPECT_EQ(m["project"], (*state)["projects"].at(0));
  EXPECT_EQ(m["schema"], json_value("varnoke-evidence-v1"));
  EXPECT_EQ(m["app_version"], json_value("0.6.0"));
  EXPECT_EQ(m["kernel_version"], json_value("research-kernel-0.5.0"));
  EXPECT_TRUE(m["created_at"].is_string());
  EXPECT_EQ(m["source_configuration"], json_value("Credentials and connection settings excluded."));
  EXPECT_EQ(m["missing"], parse_or_die(R"(["Source authenticity is not certified by a hash.",
    "Referenced-only objects cannot be independently replayed without the original data.",
    "No actual fill or verified net-profit assertion."])"));
  utsname machine{};
  // Asks the same system call as the export, so the expected machine name follows whatever host
  // runs the test.
  ASSERT_EQ(::uname(&machine), 0);
  EXPECT_EQ(m["environment"]["os"], json_value("linux"));
  EXPECT_EQ(m["environment"]["arch"], json_value(std::string(machine.machine)));
  EXPECT_EQ(m["environment"]["timezone"], json_value("UTC"));
  EXPECT_TRUE(m["environment"]["decimal"].as_string().ends_with("; decimal strings recommended"));

  // The project's objects first, then the one only a task still names; each id once.
  ASSERT_EQ(m["objects"].size(), 2u);
  EXPECT_EQ(m["objects"].at(0)["object_id"], json_value(linked));
  EXPECT_EQ(m["objects"].at(1)["object_id"], json_value(removed));
  EXPECT_FALSE(m["objects"].at(0)["frozen_reference_only"].as_bool());
  EXPECT_TRUE(m["objects"].at(1)["frozen_reference_only"].as_bool());
  EXPECT_EQ(m["objects"].at(1)["name"], json_value("removed.csv"));
  // The lookup counts the stored records with json_array_length, and kRecords holds one record.
  EXPECT_EQ(m["objects"].at(1)["row_count"], json_value(1));
  // Without include_raw no object reaches include_object, whatever its licence, so no entry gets
  // the top-level hash.
  for (const json_value& e : m["objects"].as_array()) EXPECT_FALSE(e.contains("normalized_sha256"));
  // Order of first appearance, newest task first: "missing-1" from the history task, then
  // "missing-2" from the weather task. Each is listed once although "missing-1" is named twice.
  EXPECT_EQ(m["missing_frozen_input_ids"], parse_or_die(R"(["missing-1","missing-2"])"));
  EXPECT_FALSE(m["all_frozen_inputs_located"].as_bool());

  // All the tasks, newest first, in their record form, redacted.
  ASSERT_EQ(m["tasks"].size(), 2u);
  EXPECT_EQ(m["tasks"].at(0)["module"], json_value("history"));
  EXPECT_EQ(m["tasks"].at(0)["parameters"], parse_or_die(R"({"api_key":"[redacted]","size":"1"})"));
  // The task was added without a result, which appears as JSON null; the member itself is kept.
  EXPECT_EQ(m["tasks"].at(1)["result"], json_value());
  // One member for each of the eight columns the task query selects; the project id is not among
  // them.
  EXPECT_EQ(m["tasks"].at(1).size(), 8u);
}


// Texts of the project and its tasks travel by the rule the originals travel
// by: one that could name a member and does not read clean leaves redacted,
// everyday texts leave as they are, and nothing stored changes.
TEST(ExportProject, TextsOfTheProjectAndItsTasksThatCouldNameAKeyLeaveRedacted) {
  export_home h;
  auto db = h.db();
  // The name is itself JSON text with a key-like member. The planted values start with "S-t", so
  // one search can find a leak of any of them.
  exec_sql(db, "UPDATE projects SET name=?", {R"({"apikey":"S-t1-name"})"});
  // Hides key-like members inside a text value, inside a member name and inside the result. The
  // texts with braces, apostrophes and backslashes are harmless and must come through unchanged.
  h.add_task("history", "completed", "[]",
             R"({"note":"{\"apikey\":\"S-t2-parameter\"}","{'token':'S-t3-member'}":1,)"
             R"("size":"Funding {8h} doesn't apply to C:\\data\\books.csv"})",
             R"({"summary":"{\"secret\":\"S-t4-result\"}","values":["{x} isn't","0.42"]})", "2026-01-01T00:00:00+00:00");
  // Taken before the exports and compared after them, to show that redaction works on copies and
  // leaves the store alone.
  const std::string stored = h.db_fingerprint();

  const std::string package = h.path("p.zip");
  ASSERT_TRUE(export_project(*h.ws, package, "zip", "en", false));
  const json_value m = parse_or_die(entry_text(read_package_independently(package), "manifest.json"));
  EXPECT_EQ(m["project"]["name"], json_value("[redacted]"));
  // A member name that does not read clean is replaced too, and its value goes with it even though
  // it is only the number 1.
  EXPECT_EQ(m["tasks"].at(0)["parameters"], parse_or_die(R"({"[redacted]":"[redacted]","note":"[redacted]",)"
                                                          R"("size":"Funding {8h} doesn't apply to C:\\data\\books.csv"})"));
  EXPECT_EQ(m["tasks"].at(0)["result"], parse_or_die(R"({"summary":"[redacted]","values":["{x} isn't","0.42"]})"));

  for (const char* format : {"html", "md"}) {
    SCOPED_TRACE(format);
    const std::string target = h.path(std::string("r.") + format);
    ASSERT_TRUE(export_project(*h.ws, target, format, "en", false));
    // Searches the entire file, since the reports also show project and task texts outside the
    // manifest block.
    const std::string text = read_file(target);
    for (const char* secret : {"S-t1-name", "S-t2-parameter", "S-t3-member", "S-t4-result"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    const json_value shown = std::string(format) == "md" ? markdown_manifest(target) : html_manifest(target);
    EXPECT_EQ(shown["project"], m["project"]);
    EXPECT_EQ(shown["tasks"], m["tasks"]);
  }
  // Covers every entry of the package, so report.html is searched as well as manifest.json.
  for (const auto& [name, bytes] : testing::package_contents_independently(package)) {
    EXPECT_EQ(bytes.find("S-t"), std::string::npos) << name;
  }
  EXPECT_EQ(h.db_fingerprint(), stored);
}
TEST(ExportProject, InclusionNeedsTheFlagVerifiedRecordsATravellingLicenceAndNoSensitivity) {
  export_home h;
  struct row {
    std::string meta, records;
    bool included;
  };
  // The first two rows meet the conditions; the others each miss one. "User_Owned" shows that the
  // licence is compared exactly, and 5 that it must be text.
  const row rows[] = {
      {R"({"license":"user_owned"})", kRecords, true},
      {R"({"license":"redistributable"})", kRecords, true},
      {R"({"license":"User_Owned"})", kRecords, false},
      {R"({"license":"unknown"})", kRecords, false},
      {R"({})", kRecords, false},
      {R"({"license":5})", kRecords, false},
      {R"({"license":"user_owned","sensitive":true})", kRecords, false},
      {R"({"license":"user_owned"})", R"([{"kind":"cash_balance","email":"a@b"}])", false},  // marked sensitive
  };
  std::vector<std::string> ids;
  int i = 0;
  // The counter gives each original different bytes and so a different hash, which keeps the rows
  // separate objects.
  for (const row& r : rows) ids.push_back(h.add_object(R"({"orig":)" + std::to_string(i++) + "}", r.meta, r.records));
  // Rows as a restore by reference leaves them, and as an older store without a records hash.
  auto db = h.db();
  const std::string reference = std::string(64, 'e');
  // The recorded hash does not match the rows on purpose. It would stop the export with
  // normalized_hash_mismatch, except that a reference-only object is exempt from that comparison.
  exec_sql(db, "INSERT INTO objects VALUES(?,'ref',0,?,'[]','2030')",
           {reference, R"({"license":"user_owned","normalized_sha256":"stale","raw_sha256":"r","reference_only":true})"});
  const std::string unhashed = std::string(64, 'f');
  // Without a records hash there is nothing to compare, so the object counts as unverified and is
  // listed without an error.
  exec_sql(db, "INSERT INTO objects VALUES(?,'old',1,?,'[]','2030')",
           {unhashed, R"({"license":"user_owned","raw_sha256":")" + sha256_hex("o") + R"("})"});
  // Puts a matching original in place, so the missing records hash is what keeps this object out.
  testing::write_file(h.home() + "/objects/" + unhashed, "o");
  // Links both rows to the project; no task names them, so otherwise the export would not list
  // them.
  for (const std::string& id : {reference, unhashed}) exec_sql(db, "INSERT INTO links VALUES(?,?)", {h.project(), id});

  for (bool include_raw : {true, false}) {
    SCOPED_TRACE(include_raw);
    const std::string target = h.path(include_raw ? "with.html" : "without.html");
    auto answer = export_project(*h.ws, target, "html", "en", include_raw);
    ASSERT_TRUE(answer) << answer.error();
    // Two of the rows qualify, and without the flag none does.
    EXPECT_EQ((*answer)["raw_objects"], json_value(include_raw ? 2 : 0));
    const json_value m = html_manifest(target);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      EXPECT_EQ(entry_for(m, ids[k])["raw_included"], json_value(include_raw && rows[k].included)) << k;
      EXPECT_EQ(entry_for(m, ids[k]).contains("normalized_sha256"), include_raw && rows[k].included) << k;
    }
    EXPECT_EQ(entry_for(m, reference)["normalization_integrity_verified"], json_value(false));
    EXPECT_EQ(entry_for(m, reference)["raw_included"], json_value(false));
    EXPECT_EQ(entry_for(m, unhashed)["normalization_integrity_verified"], json_value(false));
    EXPECT_EQ(entry_for(m, unhashed)["raw_included"], json_value(false));
  }
}

TEST(ExportProject, RedactsMetaButHashesWhatItPackages) {
  export_home h;
  // The original differs from its records, so it does not take the shortcut for identical texts
  // and has to pass the check of its own reading.
  const std::string id = h.add_object(R"({"raw":true})", R"({"license":"user_owned","proxy_note":"p"})",
                                      R"([{"kind":"x","v":"1.50"}])");
  // Records stored in a form other than the writer's travel in the writer's.
  const std::string stored = "[ {\"v\": \"1.50\", \"kind\": \"x\"} ]";
  auto db = h.db();
  // The recorded hash has to change along with the rows; otherwise the export would end with
  // normalized_hash_mismatch before packing anything.
  exec_sql(db, "UPDATE objects SET rows=?, meta=json_set(meta,'$.normalized_sha256',?) WHERE sha=?",
           {stored, sha256_hex(stored), id});
  const std::string target = h.path("r.zip");
  ASSERT_TRUE(export_project(*h.ws, target, "zip", "en", true));
  const json_value pkg = read_package_independently(target);
  const json_value m = parse_or_die(entry_text(pkg, "manifest.json"));
  const json_value& e = entry_for(m, id);
  // Redaction touches the manifest entry only. A redacted meta member does not keep this original
  // or its records from travelling.
  EXPECT_EQ(e["meta"]["proxy_note"], json_value("[redacted]"));
  const std::string normalized = entry_text(pkg, "normalized/" + id + ".json");
  EXPECT_EQ(normalized, R"([{"kind":"x","v":"1.50"}])");
  EXPECT_EQ(e["normalized_sha256"], json_value(sha256_hex(normalized)));
  // The two hashes answer different questions: the one in meta covers the text as stored, the
  // top-level one the bytes in the package. They differ here because the stored text has extra
  // spaces.
  EXPECT_EQ(e["meta"]["normalized_sha256"], json_value(sha256_hex(stored)));
  EXPECT_NE(e["normalized_sha256"], e["meta"]["normalized_sha256"]);
  EXPECT_EQ(entry_text(pkg, "objects/" + id), R"({"raw":true})");
}

// The code points of UTF-8 text, by the C library's own decoder.
std::u32string code_points(const std::string& text) {
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::u32string out;
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t n = std::mbrtoc32(&c, text.data() + at, text.size() - at, &state);
    // mbrtoc32 reports errors and incomplete input as the largest size_t values, so this one
    // comparison catches them along with a length past the end.
    if (n > text.size() - at) {
      ADD_FAILURE() << "not UTF-8 at byte " << at;
      break;
    }
    out.push_back(c);
    at += n == 0 ? 1 : n;  // 0: the character was a NUL
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_CTYPE, old_locale.c_str());
  return out;
}

// Text that HTML forbids: C0 controls but tab, LF, FF and CR; U+007F to U+009F; noncharacters.
bool forbidden_in_html(char32_t c) {
  // The last two comparisons look at the low 16 bits and so match the final two code points of
  // every plane: U+FFFE and U+FFFF, but also U+1FFFE, which the test below writes as a surrogate
  // pair.
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D) || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
}

TEST(ExportProject, TheHtmlReportShowsWhatHtmlForbidsAsJsonEscapesAndTheRestKeepsIt) {
  // C0 and C1 controls, DEL and noncharacters (one of them astral), as JSON escapes.
  const std::string shown = R"(a\u0000b\u0001c\u007fd\u0085e\u009ff\ufdd0\uffff\ud83f\udffe)";
  // Parsing turns the escapes into the real characters. The test thus holds both forms: odd goes
  // into the store, and shown is what the HTML must display.
  const std::string odd = parse_or_die("\"" + shown + "\"").as_string();
  export_home h;
  auto db = h.db();
  exec_sql(db, "UPDATE projects SET name=?", {"Lab " + odd});
  const std::string id = h.add_object(R"({"q":1})", R"({"note":")" + shown + R"("})", kRecords);

  for (const char* locale : {"en", "zh"}) {
    SCOPED_TRACE(locale);
    const std::string target = h.path(std::string("r-") + locale + ".html");
    ASSERT_TRUE(export_project(*h.ws, target, "html", locale, false));
    const std::string html = read_file(target);
    for (char32_t c : code_points(html)) EXPECT_FALSE(forbidden_in_html(c)) << "U+" << std::hex << unsigned(c);
    // The project name in the summary paragraph follows the same escaping as the manifest block.
    EXPECT_NE(html.find("</p><p>Lab " + shown + "</p><details>"), std::string::npos);
    // The manifest block reads as JSON of the very same values.
    const json_value m = html_manifest(target);
    // Escaping must lose nothing: reading the block as JSON gives back the stored characters.
    EXPECT_EQ(m["project"]["name"], json_value("Lab " + odd));
    EXPECT_EQ(entry_for(m, id)["meta"]["note"], json_value(odd));
  }

  // The manifest file and the Markdown report hold the pretty JSON as ever:
  // C0 controls escaped, everything else as it is.
  const std::string pretty_note = R"("note": "a\u0000b\u0001c)" + odd.substr(5) + "\"";
  const std::string package = h.path("p.zip");
  ASSERT_TRUE(export_project(*h.ws, package, "zip", "en", false));
  const json_value pkg = read_package_independently(package);
  // The expected text spells out the first five bytes of odd (a, NUL, b, U+0001, c) with escapes,
  // then appends the rest unescaped, which is why it cuts odd at 5.
  EXPECT_NE(entry_text(pkg, "manifest.json").find(pretty_note), std::string::npos);
  EXPECT_EQ(parse_or_die(entry_text(pkg, "manifest.json"))["project"]["name"], json_value("Lab " + odd));
  // Within one package the report escapes these characters while manifest.json keeps them as they
  // are.
  EXPECT_NE(entry_text(pkg, "report.html").find("<p>Lab " + shown + "</p>"), std::string::npos);
  ASSERT_TRUE(export_project(*h.ws, h.path("r.md"), "md", "en", false));
  EXPECT_NE(read_file(h.path("r.md")).find(pretty_note), std::string::npos);
}

TEST(ExportProject, AnIntegrityFailureWritesNothing) {
  struct row {
    const char* name;
    // Damages the stored object after it was added correctly, so that the failure comes from the
    // change alone.
    std::function<void(export_home&, const std::string&)> spoil;
    std::string error;
  };
  const row rows[] = {
      {"records changed",
       [](export_home& h, const std::string& id) {
         auto db = h.db();
         // Leaves the hash in meta as it was. object_entry notices the difference at its first
         // check, before the original is read.
         exec_sql(db, "UPDATE objects SET rows='[{\"kind\":\"forged\"}]' WHERE sha=?", {id});
       },
       "normalized_hash_mismatch"},
      {"original changed",
       [](export_home& h, const std::string& id) { testing::write_file(h.home() + "/objects/" + id, "forged"); },
       "stored_object_hash_mismatch"},
      {"original gone", [](export_home& h, const std::string& id) { fs::remove(h.home() + "/objects/" + id); },
       "No such file or directory"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    export_home h;
    const std::string id = h.add_object("a\n1\n", R"({"license":"user_owned"})", kRecords);
    r.spoil(h, id);
    const std::string target = h.path("kept.zip");
    // An earlier file at the target shows whether a failed export leaves the user's data in place.
    testing::write_file(target, "previous");
    // include_raw has to be true here: the original is read only for an object that may travel, so
    // two of the three rows would otherwise go unnoticed.
    EXPECT_EQ(export_project(*h.ws, target, "zip", "en", true), fail(r.error));
    EXPECT_EQ(read_file(target), "previous");
    // Counts the directory's entries, so a leftover temporary file beside the target would fail
    // the test.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.tmp.dir()), fs::directory_iterator()), 2);  // home, target
  }
}

TEST(ExportProject, ObjectAndTaskBudgetsAtTheirEdges) {
  export_home h;
  auto db = h.db();
  // The hash of the empty array matches the rows inserted below, so these entries pass
  // verification and only their number matters.
  const std::string meta = R"({"normalized_sha256":")" + sha256_hex("[]") + R"("})";
  // One transaction for the whole batch; SQLite would otherwise commit each insert separately,
  // which is far slower.
  ASSERT_TRUE(db.exec("BEGIN"));
  for (int i = 0; i < 499; ++i) {
    char id[65];
    // Pads the counter to 64 hexadecimal digits, the length of a SHA-256 id; the array has one
    // more byte for the terminator.
    std::snprintf(id, sizeof id, "%064x", i);
    exec_sql(db, "INSERT INTO objects VALUES(?,'o',0,?,'[]','2030')", {id, meta});
    exec_sql(db, "INSERT INTO links VALUES(?,?)", {h.project(), id});
  }
  ASSERT_TRUE(db.exec("COMMIT"));
  // 499 objects is the limit itself, and the export refuses only a larger number.
  auto at_limit = export_project(*h.ws, h.path("a.md"), "md", "en", false);
  ASSERT_TRUE(at_limit) << at_limit.error();
  // A frozen-only object counts too.
  const std::string frozen(64, 'f');
  // No link is added, so the object counts only through the task below and makes the total 500.
  // Its id of repeated "f" cannot meet the small counters above.
  exec_sql(db, "INSERT INTO objects VALUES(?,'o',0,?,'[]','2030')", {frozen, meta});
  h.add_task("history", "prepared", R"([")" + frozen + R"("])", "{}", std::nullopt, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(export_project(*h.ws, h.path("b.md"), "md", "en", false), fail("manifest_object_budget_exceeded"));
  // Without its tasks and links the project has no objects to export, so the object budget cannot
  // interfere with the task cases.
  exec_sql(db, "DELETE FROM tasks");
  exec_sql(db, "DELETE FROM links");

  ASSERT_TRUE(db.exec("BEGIN"));
  for (int i = 0; i < 10'000; ++i) {
    exec_sql(db, "INSERT INTO tasks(id,project,module,status,inputs,parameters,created_at) "
                 "VALUES(?,?,'history','prepared','[]','{}','2026')",
             {std::to_string(i), h.project()});
  }
  ASSERT_TRUE(db.exec("COMMIT"));
  // The budget is tested only once a further row has been read: 10,000 tasks pass, and the one
  // added below is the first to be refused.
  auto many = export_project(*h.ws, h.path("c.md"), "md", "en", false);
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(markdown_manifest(h.path("c.md"))["tasks"].size(), 10'000u);
  h.add_task("history", "prepared", "[]", "{}", std::nullopt, "2026");
  EXPECT_EQ(export_project(*h.ws, h.path("d.md"), "md", "en", false), fail("manifest_task_budget_exceeded"));
}

TEST(ExportProject, IncludedDataUpToFortyNineMebibytes) {
  const std::string records = R"([{"k":1}])";
  for (std::uint64_t extra : {0, 1}) {
    export_home h;
    // The budget counts original and records together. The records take 9 bytes, so the original
    // gets 51,380,215 and the sum is exactly the limit; with extra = 1 it is one byte over.
    const std::string raw(kMaxIncludedDataBytes - records.size() + extra, 'r');
    h.add_object(raw, R"({"file_format":"csv","license":"redistributable"})", records, "big.csv");
    // Markdown output meets the same budget as a package, because the bytes are counted while the
    // entries are built, before the format matters.
    auto answer = export_project(*h.ws, h.path("big.md"), "md", "en", true);
    if (extra == 0) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ((*answer)["raw_objects"], json_value(1));
    } else {
      EXPECT_EQ(answer, fail("package_export_budget_50mb_exceeded"));
      // The budget fails before the output step begins, so no file appears.
      EXPECT_FALSE(fs::exists(h.path("big.md")));
    }
  }
}

TEST(ExportProject, AnActiveIdWithoutItsProjectExportsProjectNull) {
  export_home h;
  auto db = h.db();
  // No project has this id, so the search by active id finds nothing and the project stays null,
  // which is not treated as an error.
  exec_sql(db, "UPDATE settings SET value='gone' WHERE key='active_project'");
  ASSERT_TRUE(export_project(*h.ws, h.path("n.html"), "html", "en", false));
  // With no name to show, the HTML report puts "Research" in its place.
  EXPECT_NE(read_file(h.path("n.html")).find("</p><p>Research</p><details>"), std::string::npos);
  ASSERT_TRUE(export_project(*h.ws, h.path("n.md"), "md", "en", false));
  EXPECT_EQ(markdown_manifest(h.path("n.md"))["project"], json_value());
}

TEST(ExportProjectParts, CollectorsAndCounters) {
  // A number and a missing member are both skipped, and the set holds the remaining ids in sorted
  // order.
  EXPECT_EQ(collect_object_ids(parse_or_die(R"([{"object_id":"b"},{"object_id":5},{},{"object_id":"a"}])")),
            (std::set<std::string, std::less<>>{"a", "b"}));
  // Inputs that are not an array add nothing, and "x" appears twice because removing repeats is
  // left to the caller.
  EXPECT_EQ(collect_task_input_ids(parse_or_die(R"([{"inputs":["x",1,"y"]},{"inputs":"z"},{},{"inputs":["x"]}])")),
            (std::vector<std::string>{"x", "y", "x"}));
  // Only the JSON value true counts: the text "true", an element that is no object and an empty
  // object are passed over.
  EXPECT_EQ(count_raw_included(parse_or_die(R"([{"raw_included":true},{"raw_included":"true"},5,{}])")), 1);
}

}  // namespace
}  // namespace varnoke
