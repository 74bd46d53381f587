/*
 * Ingests small and limit-sized originals through the public entry points, then checks the answer
 * against the rows in the objects and links tables and the files in the objects folder. Each
 * ingest test opens its own home, so its row and file counts begin with what it stores itself.
 * Several tests change the tables or the folder by hand between two ingests, to bring about a
 * state that the second ingest has to meet. The budget tests reach the store total with a filler
 * row that only claims a size, so no large data is written for them.
 */
#include "workspace/object_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/sha256.h"
#include "workspace/store_actions.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;
using testing::parse_or_die;
using testing::query_count;
using testing::read_file;

json_array records_of(const std::string& text) { return parse_or_die(text).as_array(); }

// The defaults give an object with no records, whose rows text is the two bytes "[]". The store
// budget tests count those two bytes on top of the original's length.
Result<json_value> ingest(const open_home& h, const std::string& raw, const std::string& meta = "{}",
                          const std::string& records = "[]", const std::string& name = "file.csv") {
  return ingest_into_active_project(h.home(), raw, name, parse_or_die(meta), records_of(records));
}

// Lists whatever lies in the objects folder, temporary files included, in the unspecified order of
// the directory. A caller can therefore compare the number of names or a single name, but not a
// longer list.
std::vector<std::string> object_files(const open_home& h) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(h.home() + "/objects")) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(Ingest, StampsMetaHashesContentAndStoresPrivately) {
  open_home h;
  const std::string raw = "a,b\n1,2\n";
  // The caller's sha256 and object_id must not survive, and normalized_version is replaced because
  // 7 is not a string. Only venue passes through as given.
  auto r = ingest(h, raw, R"({"sha256":"x","object_id":"y","venue":"v","normalized_version":7})",
                  R"([{"kind":"book","p":"1.50"},{"kind":"delta"}])", "prices.csv");
  ASSERT_TRUE(r) << r.error();
  const std::string rows_text = R"([{"kind":"book","p":"1.50"},{"kind":"delta"}])";
  // The hashed meta is compact JSON with its members in alphabetical order. Another order or
  // spacing would give another digest, and with it another object id.
  const std::string meta_hashed = R"({"normalized_schema":"varnoke-records-v1","normalized_sha256":")" +
                                  sha256_hex(rows_text) + R"(","normalized_version":"normalized-records-1",)"
                                  R"("raw_sha256":")" + sha256_hex(raw) + R"(","venue":"v"})";
  // The id covers the meta, the original's digest and the rows text. The file name is not part of
  // it, and the meta hashed here has no object_id yet, since an id cannot contain itself.
  const std::string id = sha256_hex(R"({"meta":)" + meta_hashed + R"(,"raw_sha256":")" + sha256_hex(raw) +
                                    R"(","records":)" + rows_text + "}");
  EXPECT_EQ((*r)["object_id"], json_value(id));
  EXPECT_EQ((*r)["sha256"], json_value(sha256_hex(raw)));
  EXPECT_EQ((*r)["name"], json_value("prices.csv"));
  EXPECT_EQ((*r)["row_count"], json_value(2));
  // The answered and stored meta is the hashed one with object_id added afterwards.
  json_value final_meta = parse_or_die(meta_hashed);
  final_meta.set("object_id", id);
  EXPECT_EQ((*r)["meta"], final_meta);
  EXPECT_EQ(r->size(), 5u);

  auto db = h.db();
  // The original is 8 bytes: two lines of three characters, each with its newline. The rows column
  // must hold exactly the text that was hashed.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=? AND name='prices.csv' AND bytes=8 AND meta=? AND rows=?",
                        {id, to_compact_json(final_meta), rows_text}),
            1);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM links WHERE sha=? AND project=?", {id, *active_project_id(h.home())}), 1);
  const std::string path = h.home() + "/objects/" + id;
  EXPECT_EQ(read_file(path), raw);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits alone: the owner may read and write, nobody else may do
  // anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(object_files(h), std::vector<std::string>{id});  // no temporary file left behind
}

TEST(Ingest, MetaMembersAndSensitivity) {
  open_home h;
  struct row {
    const char* raw;
    const char* meta;
    const char* records;
    const char* sensitive;  // compact JSON of the stored `sensitive`, or "absent"
    const char* version;
  };
  // A sensitive key at any depth of the records overrides a given false, while without such a key
  // the given value stays, even the string "maybe". The original is searched only if it parses as
  // one JSON document, so two JSON lines or a leading byte-order mark hide its wallet member.
  // Member names count as a whole: has_password does not match.
  const row cases[] = {
      {"x,y", R"({"sensitive":false})", R"([{"deep":[{"email":"e"}]}])", "true", "normalized-records-1"},
      {"x,y", R"({"sensitive":true})", "[]", "true", "normalized-records-1"},
      {"x,y", R"({"sensitive":"maybe"})", "[]", R"("maybe")", "normalized-records-1"},
      {"x,y", R"({"normalized_version":"old-2"})", "[]", "absent", "old-2"},
      {R"({"wallet":"0x"})", "{}", R"([{"kind":"book"}])", "true", "normalized-records-1"},
      {R"({"a":{"wallet":1},"a":2})", "{}", "[]", "absent", "normalized-records-1"},  // last value counts
      {"{\"wallet\":1}\n{\"wallet\":2}\n", "{}", "[]", "absent", "normalized-records-1"},  // JSON lines
      {"\xef\xbb\xbf{\"wallet\":1}", "{}", "[]", "absent", "normalized-records-1"},        // byte-order mark
      {R"({"has_password":true})", "{}", "[]", "absent", "normalized-records-1"},
  };
  for (const auto& c : cases) {
    auto r = ingest(h, c.raw, c.meta, c.records);
    ASSERT_TRUE(r) << r.error();
    const json_value& meta = (*r)["meta"];
    // Comparing JSON text keeps a missing member, the boolean true and a string apart, because a
    // string keeps its quotes.
    EXPECT_EQ(meta.contains("sensitive") ? to_compact_json(meta["sensitive"]) : "absent", c.sensitive) << c.raw;
    EXPECT_EQ(meta["normalized_version"], json_value(c.version)) << c.meta;
  }
}

TEST(Ingest, SameContentReusesObjectOtherMetaMakesAnother) {
  open_home h;
  auto first = ingest(h, "bytes", R"({"v":1})", R"([{"k":1}])", "first.csv");
  ASSERT_TRUE(first);
  // The new project becomes the active one, so the next ingest links the same object a second
  // time.
  ASSERT_TRUE(project_create_action(*h.ws, parse_or_die(R"({"name":"Two"})")));
  // The forged object_id is dropped before hashing, so the hashed text, and with it the id, equals
  // that of the first ingest.
  auto again = ingest(h, "bytes", R"({"v":1,"object_id":"forged"})", R"([{"k":1}])", "second.csv");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["object_id"], (*first)["object_id"]);
  // The answer carries the name given in this call, while the stored row keeps first.csv.
  EXPECT_EQ((*again)["name"], json_value("second.csv"));
  // Only the meta differs, yet that changes the id. The same bytes are then kept in a second file,
  // because files are named by object id and not by the digest of the original.
  auto other = ingest(h, "bytes", R"({"v":2})", R"([{"k":1}])");
  ASSERT_TRUE(other);
  EXPECT_NE((*other)["object_id"], (*first)["object_id"]);

  auto db = h.db();
  const std::string id = (*first)["object_id"].as_string();
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=? AND name='first.csv'", {id}), 1);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM links WHERE sha=?", {id}), 2);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects"), 2);
  EXPECT_EQ(object_files(h).size(), 2u);
}

TEST(Ingest, BudgetsHoldAtTheirExactBoundaries) {
  open_home h;
  const std::string max_raw(kMaxOriginalBytes, 'x');
  // Each record is the single digit 0, so the rows text is 100,000 digits, 99,999 commas and 2
  // brackets, or 200,001 bytes. That is far below the rows text budget, which leaves the record
  // count as the limit under test.
  json_array max_records(kMaxObjectRecords, json_value(0));
  auto at_limit = ingest_into_active_project(h.home(), max_raw, "big", json_value::object(), max_records);
  EXPECT_TRUE(at_limit) << at_limit.error();
  auto over_raw = ingest_into_active_project(h.home(), max_raw + "y", "big", json_value::object(), {});
  EXPECT_EQ(over_raw.error(), "file_or_row_budget_exceeded");
  max_records.push_back(json_value(0));
  auto over_records = ingest_into_active_project(h.home(), "x", "n", json_value::object(), max_records);
  EXPECT_EQ(over_records.error(), "file_or_row_budget_exceeded");

  // Rows text: one string record; ["..."] is 4 bytes around the text.
  json_array rows_at{json_value(std::string(kMaxRowsTextBytes - 4, 'r'))};
  json_array rows_over{json_value(std::string(kMaxRowsTextBytes - 3, 'r'))};
  // The meta is invalid on purpose, so the error tells how far the call came. Rows text of exactly
  // 52,428,800 bytes passes its budget and fails at the meta; one byte more fails at the budget.
  // Neither call stores 50 MB just to prove the boundary.
  EXPECT_EQ(ingest_into_active_project(h.home(), "o", "n", json_value("not an object"), rows_at).error(),
            "invalid_source_metadata");
  EXPECT_EQ(ingest_into_active_project(h.home(), "o", "n", json_value("not an object"), rows_over).error(),
            "normalized_data_budget_exceeded");
  auto db = h.db();
  // The one object is the first ingest, at both limits; the refused calls left no row.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects"), 1);
}

TEST(Ingest, StoreBudgetCountsEveryObjectAgain) {
  open_home h;
  auto db = h.db();
  auto first = ingest(h, "abc", "{}", "[]");  // 3 bytes + "[]" = 5 in the store total
  ASSERT_TRUE(first);
  // Fill the store so that exactly 5 more fit: 524288000 - 5 - 5 already counted.
  exec_sql(db, "INSERT INTO objects VALUES('filler','f',?,'{}','','t')", {std::to_string(kStoreBudgetBytes - 10)});
  // The total stands at 5 + 524,287,990 = 524,287,995, and this object's 5 bytes bring it to
  // 524,288,000 exactly. The limit is inclusive, so it still fits.
  auto fits = ingest(h, "def", "{}", "[]");
  EXPECT_TRUE(fits) << fits.error();
  auto full = ingest(h, "ghi", "{}", "[]");
  EXPECT_EQ(full.error(), "storage_budget_exceeded");
  // An object already stored is counted again, so its repeated ingest fails too.
  auto repeat = ingest(h, "abc", "{}", "[]");
  EXPECT_EQ(repeat.error(), "storage_budget_exceeded");
  // The three rows are abc, the filler and def.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects"), 3);
}

TEST(Ingest, ConcurrentIngestsCannotBothPassTheStoreBudget) {
  open_home h;
  auto db = h.db();
  // Room for exactly one of two 1,000-byte objects ("[]" adds 2 bytes each).
  exec_sql(db, "INSERT INTO objects VALUES('filler','f',?,'{}','','t')",
           {std::to_string(kStoreBudgetBytes - 1002 - 500)});
  // Sized before the threads start, so each writes to its own element and the vector never
  // reallocates. No lock is needed, and the elements are read only after the joins.
  std::vector<std::string> results(4);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, because the loop changes it while the threads run.
    writers.emplace_back([&, i] {
      auto r = ingest(h, std::string(1000, static_cast<char>('a' + i)), "{}", "[]");
      results[i] = r ? "stored" : r.error();
    });
  }
  for (auto& w : writers) w.join();
  // The filler leaves 1,502 bytes. The first object takes 1,002 of them, and the remaining 500 are
  // too few for another. Were the total read outside the write transaction, several threads could
  // see the same 1,502 and all store.
  EXPECT_EQ(std::count(results.begin(), results.end(), "stored"), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), "storage_budget_exceeded"), 3);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects"), 2);
}

TEST(Ingest, ExistingOriginalWithOtherBytesIsRefusedAndKept) {
  open_home h;
  auto first = ingest(h, "original", "{}", "[]");
  ASSERT_TRUE(first);
  const std::string id = (*first)["object_id"].as_string();
  auto db = h.db();
  // With the rows gone but the file left in place, the next ingest has to add the object anew and
  // meets an existing file under its id.
  exec_sql(db, "DELETE FROM objects");
  exec_sql(db, "DELETE FROM links");
  // The replacement is 8 bytes long like the original, so a comparison of sizes would not notice
  // it; the digest does.
  testing::write_file(h.home() + "/objects/" + id, "tampered");
  auto again = ingest(h, "original", "{}", "[]");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "stored_original_hash_mismatch");
  EXPECT_EQ(read_file(h.home() + "/objects/" + id), "tampered");
  // The refusal must leave neither a row nor a link that points at the foreign bytes.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects"), 0);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM links"), 0);
}

TEST(Ingest, ReferenceOnlyRowIsUpgradedWhenItsOriginalArrives) {
  open_home h;
  // This first ingest serves to learn the id that this content gets, so that the row can be turned
  // into a reference under the same id.
  auto probe = ingest(h, "payload", R"({"venue":"v"})", R"([{"k":1}])");
  ASSERT_TRUE(probe);
  const std::string id = (*probe)["object_id"].as_string();
  auto db = h.db();
  // As a package restore records it without the original.
  exec_sql(db, "UPDATE objects SET bytes=0,rows='[]',meta=?,name='restored',created_at='2001' WHERE sha=?",
           {R"({"reference_only":true,"raw_sha256":"r"})", id});
  std::filesystem::remove(h.home() + "/objects/" + id);
  auto upgraded = ingest(h, "payload", R"({"venue":"v"})", R"([{"k":1}])");
  ASSERT_TRUE(upgraded) << upgraded.error();
  // The bytes, rows and meta are filled in from the new ingest (payload is 7 bytes), while the
  // name and creation time of the restored row are kept.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=? AND bytes=7 AND rows='[{\"k\":1}]' AND meta=? "
                            "AND name='restored' AND created_at='2001'",
                        {id, to_compact_json((*upgraded)["meta"])}),
            1);
  EXPECT_EQ(read_file(h.home() + "/objects/" + id), "payload");
}

TEST(Ingest, KilledWriterNeverLeavesAPartialFileUnderAnId) {
  open_home h;
  // 20 MiB, large enough for some of the kills below to fall while the file is being written.
  const std::string raw(20 << 20, 'k');
  for (int delay_us : {0, 2000, 5000, 10000, 20000, 40000}) {
    const pid_t child = ::fork();
    // The child ends with _exit, so it runs neither the remaining tests nor the destructor of h,
    // which belongs to the parent.
    if (child == 0) {
      auto r = ingest_into_active_project(h.home(), raw, "big", json_value::object(), {});
      ::_exit(r ? 0 : 1);
    }
    ::usleep(delay_us);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const auto& name : object_files(h)) {
      // A killed writer may leave its temporary file, whose name is no digest. Only a file that
      // bears an id must be complete.
      if (!is_sha256_hex(name)) continue;
      EXPECT_EQ(sha256_hex(read_file(h.home() + "/objects/" + name)), sha256_hex(raw)) << delay_us;
    }
    // If the finished object stayed, the later rounds would find its file and only verify it,
    // without writing. After a kill the folder is left as it is, so the next round also runs
    // beside the leftovers.
    if (WIFEXITED(status)) {  // finished before the kill: start over
      std::filesystem::remove_all(h.home() + "/objects");
      std::filesystem::create_directory(h.home() + "/objects");
      auto db = h.db();
      exec_sql(db, "DELETE FROM objects");
    }
  }
  // Leftovers of killed writers must not hinder a later ingest of the same content.
  auto after = ingest_into_active_project(h.home(), raw, "big", json_value::object(), {});
  EXPECT_TRUE(after) << after.error();
}

// An original handed over in its own block is written past the page cache in
// whole blocks and the tail after them; the file must hold every byte.
TEST(Ingest, LargeOriginalTakenOverIsStoredWhole) {
  open_home h;
  // 3,149,829 bytes are 769 blocks of 4,096 and a tail of 5, so both the block part and the tail
  // have something to write.
  const std::size_t size = (std::size_t{3} << 20) + 4101;
  large_bytes raw(size);
  raw.resize(size);
  // The letters shift from block to block: block 0 begins with a, block 1 with v. A lost block or
  // two swapped neighbours would therefore change the content.
  for (std::size_t i = 0; i < size; ++i) raw.data()[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  // Copied beforehand, because the ingest takes over the buffer and gives it back once it is
  // stored.
  const std::string expected(raw.view());
  object_rows rows;
  rows.add(parse_or_die(R"({"kind":"book"})"));
  auto r = ingest_rows_into_active_project(h.home(), std::move(raw), "big.csv", json_value::object(), std::move(rows));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sha256"], json_value(sha256_hex(expected)));
  EXPECT_EQ((*r)["row_count"], json_value(1));
  const std::string id = (*r)["object_id"].as_string();
  EXPECT_EQ(read_file(h.home() + "/objects/" + id), expected);
  auto db = h.db();
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM objects WHERE sha=? AND bytes=? AND rows=?",
                        {id, std::to_string(size), R"([{"kind":"book"}])"}),
            1);
}

TEST(IsSha256Hex, Cases) {
  const std::string d64(64, 'a');
  EXPECT_TRUE(is_sha256_hex(d64));
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
  // 32 + 16 + 16 characters make 64, with digits and letters of both cases mixed.
  EXPECT_TRUE(is_sha256_hex(std::string(32, '0') + std::string(16, 'B') + std::string(16, 'c')));
  // One character short, one too long, and a wrong last character at the right length: both the
  // length and the final position are checked.
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + " "));
  EXPECT_FALSE(is_sha256_hex(""));
}

}  // namespace
}  // namespace varnoke
