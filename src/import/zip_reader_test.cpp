#include "import/zip_reader.h"

#include <gtest/gtest.h>

#include "import/test_zip.h"

namespace varnoke {
namespace {

using testing::build_bare_directory;
using testing::build_named_directory;
using testing::build_shared_local_header;
using testing::build_test_zip;
using testing::central_extra;
using testing::end_form;
using testing::same_bucket_names;
using testing::test_zip_entry;
using testing::with_end_record_copies;
using testing::with_zip64_record_in_comment;

std::vector<test_zip_entry> sample_entries() {
  return {{"manifest.json", "{\"a\":1}"},
          {std::string("nul\0inside", 10), "n", false},
          {"big-declared", "tiny", false, 5'000'000'000ull},
          {"deflated", std::string(10000, 'd')}};
}

TEST(ZipReader, NamesComeRawFromTheCentralDirectoryWithTheirDeclaredSizes) {
  for (end_form end : {end_form::classic, end_form::zip64, end_form::zip64_like_python}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto reader = zip_reader::open(build_test_zip(sample_entries(), end));
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entry_count(), 4u);
    const std::vector<test_zip_entry> expected = sample_entries();
    for (std::uint64_t i = 0; i < 4; ++i) {
      auto header = reader->entry(i);
      ASSERT_TRUE(header) << header.error();
      EXPECT_EQ(header->name, expected[i].name);
      EXPECT_EQ(header->declared_size, expected[i].declared_size.value_or(expected[i].data.size()));
    }
    EXPECT_EQ(reader->read(3, 1 << 20), std::string(10000, 'd'));
    EXPECT_EQ(reader->read(0, 1 << 20), std::string("{\"a\":1}"));
    EXPECT_FALSE(reader->entry(4));
  }
}

TEST(ZipReader, ReadsStopAtTheCapAndCheckTheWholeEntryOtherwise) {
  auto reader = zip_reader::open(build_test_zip({{"a", "abcdef", true, std::nullopt, 7u}}));
  ASSERT_TRUE(reader);
  // Under the cap the read stops early and cannot reach the CRC.
  EXPECT_EQ(reader->read(0, 3), std::string("abc"));
  EXPECT_EQ(reader->read(0, 6), fail("CRC error"));
  EXPECT_EQ(reader->read(0, 100), fail("CRC error"));
}

TEST(ZipReader, ArchivesItCannotReadAnswerLibzipsText) {
  auto bad = zip_reader::open("PK\x03\x04 and nothing more");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a zip archive");
  // libzip takes no bytes at all for an archive without entries.
  auto empty = zip_reader::open("");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->entry_count(), 0u);
  EXPECT_EQ(zip_reader::missing_entry_text(), "No such file");
}

TEST(ZipReader, AnEndRecordHiddenInTheCommentDoesNotNameTheEntries) {
  std::string bytes = build_test_zip({{"a", "1"}, {"b", "2"}});
  // An end record hidden in the archive comment that points at a shorter directory.
  std::string bytes_with_comment = bytes;
  const std::string fake_end = bytes.substr(bytes.size() - 22);
  bytes_with_comment[bytes_with_comment.size() - 2] = static_cast<char>(fake_end.size());
  bytes_with_comment += fake_end;
  bytes_with_comment[bytes_with_comment.size() - 12] = 1;  // the fake record's count: one entry
  bytes_with_comment[bytes_with_comment.size() - 14] = 1;
  bytes_with_comment[bytes_with_comment.size() - 10] = 47;  // and its size: that entry's header
  auto reader = zip_reader::open(bytes_with_comment);
  ASSERT_TRUE(reader) << reader.error();
  // libzip and the walk agree on the outer record: the hidden one is ignored.
  EXPECT_EQ(reader->entry_count(), 2u);
  auto header = reader->entry(1);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->name, "b");
}

TEST(ZipReader, TwoEndRecordsOverOrdinaryLocalHeadersStillOpen) {
  // libzip compares both directories with local headers of a few extra fields each.
  for (central_extra extra : {central_extra::none, central_extra::empty_field, central_extra::zip64_place}) {
    auto reader = zip_reader::open(with_end_record_copies(build_shared_local_header(8, 1000, extra), 1));
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->entry_count(), 1000u);
    auto header = reader->entry(999);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->name, "x");
  }
}

std::vector<test_zip_entry> empty_entries(std::size_t n) {
  std::vector<test_zip_entry> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(std::to_string(i) + ".json", "", false);
  return out;
}

// The bounds on libzip's work lie where that work does: archives just inside
// them are still handed to it.
TEST(ZipReader, ArchivesJustInsideTheBoundsOpen) {
  struct row {
    const char* name;
    std::string bytes;
    std::uint64_t entries;
  };
  const row rows[] = {
      {"65,537 entries counted as 1", build_bare_directory(65'537), 65'537},
      {"4,000 local extra fields for 2 entries with their own, and two end records",
       with_end_record_copies(build_shared_local_header(4'000, 2, central_extra::empty_field), 1), 2},
      {"12,990 names of one bucket of 32,768", build_named_directory(same_bucket_names(12'990, 15)), 12'990},
      {"70,000 entries counted by a ZIP64 end record, as Python's zipfile writes it",
       build_test_zip(empty_entries(70'000), end_form::zip64_like_python), 70'000},
      // libzip reads no header past a ZIP64 count and drops that directory.
      {"a ZIP64 end record in the comment that counts one entry of two",
       with_zip64_record_in_comment(build_test_zip(empty_entries(2)), 1), 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto reader = zip_reader::open(r.bytes);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->entry_count(), r.entries);
  }
}

}  // namespace
}  // namespace varnoke
