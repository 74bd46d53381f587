/*
 * Runs import_file against a temporary workspace made for each test and checks what it answers and
 * what it stores. Input files are written on the spot or taken from the Parquet fixtures; stored
 * rows are read back through SQL and raw bytes from the objects folder. Tests of refused files
 * take a fingerprint of the workspace before the call and compare it after, which shows that a
 * failure left nothing behind. The two path helpers are checked from a table without a workspace.
 */
#include "import/import_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "build_config.h"
#include "common/sha256.h"
#include "common/time_text.h"
#include "import/import_test_support.h"
#include "import/parse_import_file.h"

namespace varnoke {
namespace {

using varnoke::testing::temp_workspace;

// A text that does not parse marks the test failed and yields a null value instead of stopping, so
// the failure message names the bad text.
json_value doc(std::string_view text) {
  Result<json_value> v = parse_strict_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json_value();
}

// The synthetic example as the load_example action writes it (CR LF line ends).
std::string synthetic_example() {
  // Thirteen lines: an opening line, eleven records and a closing line. The first test relies on
  // both the record count and the exact byte size, so an edit here must be carried over there.
  const char* lines[] = {
      R"({"schema":"varnoke-records-v1","synthetic":true,"records":[)",
      R"({"kind":"book","venue":"SYNTHETIC_A","market_id":"EXAMPLE","outcome":"YES","unit":"token","ts_ms":1000,"snapshot":true,"bids":[["0.40","1000"]],"asks":[["0.42","1000"]],"fees_bps":"10","fee_model":"flat_bps","quote_currency":"USD","rule_equivalence":"unverified"},)",
      R"({"kind":"funding","venue":"SYNTHETIC_A","asset":"EXAMPLE","unit":"USD_notional","interval":"1h","ts_ms":1000,"rate":"0.0002"},)",
      R"({"kind":"funding","venue":"SYNTHETIC_B","asset":"EXAMPLE","unit":"USD_notional","interval":"1h","ts_ms":1000,"rate":"0.0001"},)",
      R"({"kind":"forecast_label","probability":"0.8","observed":"1","frozen_at_ms":1000,"target_ms":2000,"label_at_ms":3000},)",
      R"({"kind":"cash_balance","venue":"SYNTHETIC_A","account":"EXAMPLE_ONLY","unit":"USD","ts_ms":1000,"balance":"1000"},)",
      R"({"kind":"cash_flow","flow_id":"SYNTHETIC-FLOW-1","venue":"SYNTHETIC_A","account":"EXAMPLE_ONLY","unit":"USD","ts_ms":2000,"amount":"5"},)",
      R"({"kind":"cash_balance","venue":"SYNTHETIC_A","account":"EXAMPLE_ONLY","unit":"USD","ts_ms":3000,"balance":"1005"},)",
      R"({"kind":"equity_quote","venue":"SYNTHETIC_A","asset":"EXAMPLE","unit":"USD","ts_ms":1000,"price":"100","multiplier":"2","multiplier_effective_at_ms":0,"multiplier_valid_until_ms":2000,"quote_type":"illustration","fees_bps":null},)",
      R"({"kind":"reward","market_id":"EXAMPLE","daily_pool":"100","minimum_size":"10","maximum_spread":"0.05","effective_at":"SYNTHETIC"},)",
      R"({"kind":"payoff","scenario":"EXAMPLE_A","payouts":["1","0"]},)",
      R"({"kind":"payoff","scenario":"EXAMPLE_B","payouts":["0","1"]})",
      R"(]})",
  };
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

// A clock that moves one millisecond per reading, so that two imports differ.
class stepping_clock {
 public:
  // The installed function holds this object's address, so the object must stay in place and alive
  // while imports run.
  stepping_clock() {
    set_clock_for_testing([this] {
      // The first reading is 1,700,000,000 s and 0 ns, the second the same second and 1,000,000
      // ns; after 1000 readings the seconds move on by one.
      const std::int64_t ms = 1'700'000'000'000 + ticks_++;
      return unix_time{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
    });
  }
  // Takes the function out before ticks_ is gone; a later reading would otherwise use a destroyed
  // counter.
  ~stepping_clock() { set_clock_for_testing(nullptr); }

 private:
  // Atomic, so that readings from different threads would still get different ticks.
  std::atomic<std::int64_t> ticks_{0};
};

// The bytes, name and options are the same both times, so only the moving clock can set the two
// objects apart: received_at is part of the metadata that the object id is hashed from.
TEST(ImportFile, SyntheticExampleTwiceGivesTwoObjects) {
  temp_workspace tw;
  stepping_clock clock;
  const std::string example = synthetic_example();
  ASSERT_EQ(example.size(), 1564u);
  const std::string path = tw.write_file("synthetic-example.json", example);
  const json_value options = doc(R"({"license":"user_owned","provider":"synthetic_fixture","sensitive":true,"venue":"synthetic"})");

  Result<json_value> first = import_file(tw.ws(), path, options);
  ASSERT_TRUE(first) << first.error();
  Result<json_value> second = import_file(tw.ws(), path, options);
  ASSERT_TRUE(second) << second.error();

  EXPECT_EQ((*first)["row_count"], json_value(11));
  EXPECT_EQ((*first)["name"], json_value("synthetic-example.json"));
  EXPECT_EQ((*first)["sha256"], json_value(sha256_hex(example)));
  EXPECT_NE((*first)["object_id"], (*second)["object_id"]);
  json_value m1 = (*first)["meta"], m2 = (*second)["meta"];
  EXPECT_NE(m1["received_at"], m2["received_at"]);
  // Removes the two members that must differ, from copies of the metadata, so that all the rest
  // can be compared in one step.
  for (json_value* m : {&m1, &m2}) {
    m->as_object().erase("received_at");
    m->as_object().erase("object_id");
  }
  EXPECT_EQ(m1, m2);
  EXPECT_EQ(m1["venue"], json_value("synthetic"));
  EXPECT_EQ(m1["provider"], json_value("synthetic_fixture"));
  EXPECT_EQ(m1["license"], json_value("user_owned"));
  EXPECT_EQ(m1["sensitive"], json_value(true));
  EXPECT_EQ(m1["file_format"], json_value("json"));
  // The stored file is named by the object id, not by the hash of its bytes, so each import has
  // its own copy with the CR LF line ends intact.
  for (const json_value* answer : {&*first, &*second}) {
    const std::string id = (*answer)["object_id"].as_string();
    std::ifstream in(tw.home() + "/objects/" + id, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), example) << id;
    EXPECT_EQ(tw.count("SELECT json_array_length(rows) FROM objects WHERE sha=?", id), 11);
  }
}

// Covers the defaults with no options at all, then options of the wrong type, then empty text.
TEST(ImportFile, WritesTheImportMeta) {
  temp_workspace tw;
  const std::string csv = tw.write_file("DATA.CSV", "ts_ms,venue\n5,\n");
  Result<json_value> plain = import_file(tw.ws(), csv, json_value());
  ASSERT_TRUE(plain) << plain.error();
  json_value meta = (*plain)["meta"];
  EXPECT_EQ((*plain)["name"], json_value("DATA.CSV"));
  // These depend on the time or are hashes. What is left is compared as one text, so a member
  // added to the metadata fails the test until it is listed here.
  for (const char* key : {"received_at", "object_id", "raw_sha256", "normalized_sha256"}) meta.as_object().erase(key);
  // Members are expected in alphabetical order, not in the order import_meta sets them. The two
  // normalized_ members are not set by import_meta; they join the metadata after it.
  EXPECT_EQ(to_compact_json(meta),
            R"({"constants":null,"file_format":"csv","import_profile":null,"license":"unknown","mapping":null,)"
            R"("normalized_schema":"varnoke-records-v1","normalized_version":"normalized-records-1","provider":"user_file",)"
            R"("quality":["User imported; schema parsing is not independent source verification.",)"
            R"("Parquet IEEE floating values use their JSON decimal representation; original bytes are preserved.",)"
            R"("Marketlens compact snapshots may fold updates; millisecond-continuous books and queue fills are not asserted."],)"
            R"("sensitive":false,"source_type":"file","upstream_metadata":null,"venue":"user_import"})");

  // Only the last extension counts, so this is read as JSON and not as a package.
  const std::string json = tw.write_file("notes.zip.json", R"({"kind":"x"})");
  // The number for venue and the string for sensitive count as absent, while profile, mapping and
  // upstream_metadata are copied as they stand, whatever their JSON type. The empty license is
  // text and is kept.
  Result<json_value> odd = import_file(
      tw.ws(), json,
      doc(R"({"venue":5,"sensitive":"true","profile":"normalized","mapping":[1],"license":"","upstream_metadata":{"a":1}})"));
  ASSERT_TRUE(odd) << odd.error();
  const json_value& m = (*odd)["meta"];
  EXPECT_EQ(m["venue"], json_value("user_import"));
  EXPECT_EQ(m["sensitive"], json_value(false));
  EXPECT_EQ(m["import_profile"], json_value("normalized"));
  EXPECT_EQ(m["mapping"], doc("[1]"));
  EXPECT_EQ(m["license"], json_value(""));
  EXPECT_EQ(m["upstream_metadata"], doc(R"({"a":1})"));
  EXPECT_EQ(m["file_format"], json_value("json"));
  EXPECT_EQ(m["quality"].size(), 3u);

  Result<json_value> empty_venue = import_file(tw.ws(), json, doc(R"({"venue":""})"));
  ASSERT_TRUE(empty_venue);
  EXPECT_EQ((*empty_venue)["meta"]["venue"], json_value(""));
}

TEST(ImportFile, NamesAndExtensions) {
  struct tc {
    std::string path, ext, name;
  };
  // Each entry is a path, its expected extension and its expected object name. A name can exist
  // without an extension (".zip", "README", "a."), and the bytes \xFF make a name or extension
  // invalid as UTF-8.
  const tc cases[] = {
      {"/d/DATA.CSV", "csv", "DATA.CSV"},   {"/d/export.tar.zip", "zip", "export.tar.zip"},
      {"/d/notes.zip.json", "json", "notes.zip.json"}, {"/d/.zip", "", ".zip"},
      {"/d/README", "", "README"},          {"/d/a.", "", "a."},
      {"/d/..", "", "import"},               {"/", "", "import"},
      {"/d/x.JsonL/", "jsonl", "x.JsonL"},   {"/d/bad\xFF.csv", "csv", "import"},
      {"/d/x.\xFF", "", "import"},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(import_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(import_object_name(c.path), c.name) << c.path;
  }
}

TEST(ImportFile, FileBudgetIsCheckedWithoutReading) {
  temp_workspace tw;
  // Exactly 52,428,800 bytes: a JSON document padded with white space.
  std::string big = "{}";
  // The cap is inclusive, so this size must pass; white space after the document keeps it valid
  // JSON.
  big.resize(kMaxImportFileBytes, ' ');
  const std::string ok_path = tw.write_file("big.json", big);
  Result<json_value> ok = import_file(tw.ws(), ok_path, json_value());
  ASSERT_TRUE(ok) << ok.error();
  // A lone object is one record, even an empty one.
  EXPECT_EQ((*ok)["row_count"], json_value(1));

  // One byte more, as a sparse file with each kind of extension: refused by size alone.
  for (const char* name : {"big2.json", "big.zip", "big.txt"}) {
    const std::string path = tw.write_file(name, "");
    // Lengthens the empty file to 52,428,801 bytes without writing them. The .txt name would be
    // refused for its format as well, so the budget error shows that the size is checked first.
    ASSERT_EQ(::truncate(path.c_str(), kMaxImportFileBytes + 1), 0);
    const std::string before = tw.fingerprint();
    EXPECT_EQ(import_file(tw.ws(), path, json_value()).error(), "file_budget_50mb_exceeded") << name;
    EXPECT_EQ(tw.fingerprint(), before);
  }
}

TEST(ImportFile, BadFilesLeaveTheWorkspaceAsItWas) {
  temp_workspace tw;
  // Gives the workspace an object first, so the fingerprints below also cover existing content.
  ASSERT_TRUE(import_file(tw.ws(), tw.write_file("good.csv", "a\n1\n"), json_value()));
  struct tc {
    std::string name, bytes, error;
  };
  std::string many = "a\n";
  // The bound is inclusive: 100,001 data rows after the header.
  for (int i = 0; i <= 100'000; ++i) many += "1\n";
  const tc cases[] = {
      {"dup.csv", "a,a\n1,2\n", "duplicate_csv_header"},
      {"count.csv", "a,b\n1\n", "csv_field_count_mismatch at line 2: 1 fields, expected 2"},
      {"rows.csv", many, "row_budget_exceeded"},
      {"array.jsonl", "{}\n[1]\n", "record_must_be_object"},
      {"broken.ndjson", "{}\n\n  \n{}\n{\"a\" 1}\n", "invalid_jsonl_line:3:"},
      {"broken.json", "{\"a\":", ""},
      {"records.json", R"({"records":[1]})", "record_must_be_object"},
      {"package.zip", "PK\x03\x04", "Not a zip archive"},  // the ZIP reader's own text
      {"noext", "a\n1\n", "unsupported_file_format"},
      {"UPPER.JSONL.txt", "{}\n", "unsupported_file_format"},
  };
  const std::string before = tw.fingerprint();
  for (const tc& c : cases) {
    Result<json_value> got = import_file(tw.ws(), tw.write_file(c.name, c.bytes), json_value());
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
    EXPECT_EQ(tw.fingerprint(), before) << c.name;
  }
  // A missing file fails at the size check. The folder passes that check and fails when it is
  // opened for reading. Only the failure is asserted, not the operating system's wording.
  EXPECT_FALSE(import_file(tw.ws(), tw.home() + "/missing.csv", json_value()));
  EXPECT_FALSE(import_file(tw.ws(), tw.home() + "/objects", json_value()));
  EXPECT_EQ(tw.fingerprint(), before);
}

TEST(ImportFile, ParquetRowsTakeTheRowRules) {
  temp_workspace tw;
  const std::string dir = std::string(VARNOKE_SOURCE_DIR) + "/tests/fixtures/parquet/";
  Result<json_value> got = import_file(tw.ws(), dir + "values_zstd_v1.parquet", doc(R"({"venue":"pq"})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["meta"]["file_format"], json_value("parquet"));

  std::ifstream expected_in(dir + "values.expected.jsonl");
  json_array expected;
  // Each line is one row as the Parquet file holds it, before the import options apply; the loop
  // fills in an absent venue just as the import must.
  for (std::string line; std::getline(expected_in, line);) {
    json_value row = doc(line);
    if (row["venue"].is_null()) row.set("venue", "pq");  // rule 3
    expected.push_back(std::move(row));
  }
  ASSERT_FALSE(expected.empty());
  // Compared as parsed values, so the spelling of the stored text does not matter here; the
  // streamed rows test below compares the text itself.
  EXPECT_EQ(doc(tw.text("SELECT rows FROM objects WHERE sha=?", (*got)["object_id"].as_string())),
            json_value(std::move(expected)));

  const std::string before = tw.fingerprint();
  // Both files pass the file size check and are refused for what they contain: too many rows, or
  // 104,857,601 bytes once uncompressed, which is 100 MiB plus one.
  EXPECT_EQ(import_file(tw.ws(), dir + "rows_100001.parquet", json_value()).error(), "row_budget_exceeded");
  EXPECT_EQ(import_file(tw.ws(), dir + "uncompressed_104857601.parquet", json_value()).error(),
            "parquet_uncompressed_budget_exceeded");
  EXPECT_EQ(tw.fingerprint(), before);
}

// The import writes each record into the rows text as it is read: the stored
// rows, their hash and the object id must be those of the parsed list, also
// when the text is far longer than one run of its incremental hash; a rows
// text over its budget is refused after the whole file was read.
TEST(ImportFile, StreamedRowsAreTheParsedRecords) {
  temp_workspace tw;
  std::string csv = "ts_ms,bids,Email,snapshot\n";
  for (int i = 0; i < 3000; ++i) {
    // Row 7 reads 1700000000007,"[[""0.4"", ""7""]]","a""b"x,true. It holds doubled quotes, commas
    // inside a quoted cell and text after a closing quote, and its number makes each row
    // different, so a lost or swapped row would show.
    csv += std::to_string(1'700'000'000'000 + i) + ",\"[[\"\"0.4\"\", \"\"" + std::to_string(i) +
           "\"\"]]\",\"a\"\"b\"x,true\n";
  }
  const std::string path = tw.write_file("many.csv", csv);
  Result<json_value> got = import_file(tw.ws(), path, doc(R"({"venue":"v"})"));
  ASSERT_TRUE(got) << got.error();
  // The same bytes and options through the parser that returns a list give the expected rows,
  // independent of the streaming path.
  Result<json_array> records = parse_import_file(csv, "csv", doc(R"({"venue":"v"})"));
  ASSERT_TRUE(records) << records.error();
  const std::string rows_text = to_compact_json(json_value(std::move(*records)));
  // Guards the test's own premise: the text must pass 196,608 bytes, or the hash would not be fed
  // in enough pieces to prove anything.
  ASSERT_GT(rows_text.size(), 3u * 64 * 1024);
  const json_value& meta = (*got)["meta"];
  const std::string id = (*got)["object_id"].as_string();
  EXPECT_EQ(tw.text("SELECT rows FROM objects WHERE sha=?", id), rows_text);
  EXPECT_EQ(meta["normalized_sha256"], json_value(sha256_hex(rows_text)));
  EXPECT_EQ(meta["sensitive"], json_value(true));  // the column "Email"
  EXPECT_EQ((*got)["row_count"], json_value(3000));
  // The id cannot be part of its own input, so it is removed before the hash is rebuilt. The
  // pieces are joined by hand in the exact layout and member order; one extra space would give
  // another id.
  json_value hashed = meta;
  hashed.as_object().erase("object_id");
  EXPECT_EQ(id, sha256_hex("{\"meta\":" + to_compact_json(hashed) + ",\"raw_sha256\":\"" + sha256_hex(csv) +
                           "\",\"records\":" + rows_text + "}"));

  // Short cells under long names: a file of 70,000 rows and under 1 MiB whose rows text passes 50 MiB.
  const std::string name(250, 'n');
  // Every record repeats three names of 251 characters, so the names alone take 70,000 x 753 =
  // 52,710,000 bytes, over 52,428,800. The file needs only 756 bytes of header and 6 per row,
  // 420,756 in all.
  std::string wide = name + "a," + name + "b," + name + "c\n";
  for (int i = 0; i < 70'000; ++i) wide += "1,2,3\n";
  const std::string wide_path = tw.write_file("wide.csv", wide);
  const std::string before = tw.fingerprint();
  EXPECT_EQ(import_file(tw.ws(), wide_path, json_value()).error(), "normalized_data_budget_exceeded");
  wide += "1\n";  // a reading error after the budget is passed still answers first
  tw.write_file("wide.csv", wide);
  // The last row has one field where three are expected. import_file returns the parser's error
  // before it reaches the ingest, so this one wins over the budget. A result of 0 from rfind means
  // the error starts with that text.
  EXPECT_EQ(import_file(tw.ws(), wide_path, json_value()).error().rfind("csv_field_count_mismatch", 0), 0u);
  EXPECT_EQ(tw.fingerprint(), before);
}

}  // namespace
}  // namespace varnoke
