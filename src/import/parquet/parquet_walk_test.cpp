// The walk over every name and text that a Parquet file carries: what it gives
// of the files that independent writers make, of the shapes that only the
// test writer makes, and the parts it refuses to pass over.
#include "import/parquet/parquet_walk.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "build_config.h"
#include "import/parquet/arrow_schema.h"
#include "import/parquet/arrow_test_writer.h"
#include "import/parquet/parquet_bloom.h"
#include "import/parquet/parquet_file.h"
#include "import/parquet/parquet_test_writer.h"
#include "import/parquet/parquet_values.h"

namespace varnoke::parquet::testing {
namespace {

// Numbers that the schema leaves below carry in their type, converted and logical fields. They
// come from the Parquet format, so a changed value here makes a test write a file of another kind,
// not merely name the same kind differently.
constexpr int kBoolean = 0, kFixedLenByteArray = 7;
constexpr int kBson = 20;
constexpr int kLogicalUnknown = 11, kLogicalUuid = 14, kLogicalVariant = 16;

// The whole file is read in binary mode, since a translated line ending would move each offset the
// footer states. The stream's state is not looked at: a name that cannot be opened gives an empty
// string, and the caller's expectation on the walk then has to tell.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VARNOKE_SOURCE_DIR) + "/tests/fixtures/parquet/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line per thing given: "name=text", a name alone ("name", with
// " (boolean)" or " (number)" when it stands for one), a text alone ("=text");
// then "error: ..." when the walk fails.
std::vector<std::string> carried_of(std::string_view bytes) {
  // Lines stand in the order the walk gives them, which some tests compare exactly, so nothing is
  // sorted and repeats are kept.
  std::vector<std::string> out;
  auto line = [&out](const parquet_carried& c) {
    std::string s(c.name.value_or(""));
    // The text decides the form: the mark for a boolean or a number is added just where there is
    // no text. An absent name and an empty one both leave the line starting with "=" or the mark.
    if (c.text) s.append("=").append(*c.text);
    if (!c.text && c.value_type == parquet_value_type::boolean) s += " (boolean)";
    if (!c.text && c.value_type == parquet_value_type::number) s += " (number)";
    out.push_back(std::move(s));
  };
  // The failure goes last, behind whatever was given before it. error_of and the tests that look
  // at the last line rest on that place, and a test can still see what had been given when the
  // walk stopped.
  if (Status s = walk_parquet_carried(bytes, line); !s) out.push_back("error: " + s.error());
  return out;
}

// Looks at the last line alone and cuts the seven characters of "error: " from it. A walk that
// gave nothing and did not fail has no last line, so emptiness is tested before back() is called.
std::string error_of(std::string_view bytes) {
  const std::vector<std::string> items = carried_of(bytes);
  return items.empty() || items.back().rfind("error: ", 0) != 0 ? "no error" : items.back().substr(7);
}

// Compares whole lines, so "n" does not match "n (number)". Where the line stands, and how often,
// does not matter here.
bool holds(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// One required text column "s" of the given values in one plain page.
file_spec text_file(const std::vector<std::string>& values) {
  // The row count, the page's value count and the body all come from the same list and so agree.
  // Tests that need them to disagree change one of them afterwards. An empty list gives a page of
  // no values, which some callers take as a frame and fill themselves.
  file_spec f;
  f.num_rows = static_cast<std::int64_t>(values.size());
  f.schema = {{.name = "root", .children = 1}, text_leaf("s", kRequired)};
  f.columns = {{.type = kByteArray, .path = {"s"},
                .pages = {{.num_values = static_cast<int>(values.size()), .body = plain_bytes(values)}}}};
  return f;
}

// A map "m" of text keys and values, one row whose pairs are given.
file_spec map_file(const std::vector<std::pair<std::string, std::string>>& pairs) {
  file_spec f;
  f.num_rows = 1;
  // The schema is the tree in depth-first order, each group stating how many children follow it.
  // Tests reach into it by position: 0 is the root, 1 "m", 2 "key_value", 3 "key" and 4 "value".
  f.schema = {group("root", kRequired, 1), group("m", kOptional, 1, kMap), group("key_value", kRepeated, 2),
              text_leaf("key", kRequired), text_leaf("value", kOptional)};
  std::vector<int> rep, key_def, value_def;
  std::vector<std::string> keys, values;
  for (const auto& [key, value] : pairs) {
    // A repetition level of 0 starts the row's map and 1 adds a pair to it. The optional map and
    // the repeated pair each add one definition level, so a key that is there stands at 2, and its
    // optional value at 3. Two pairs give repetition {0, 1}, key levels {2, 2} and value levels
    // {3, 3}.
    rep.push_back(rep.empty() ? 0 : 1);
    key_def.push_back(2);
    value_def.push_back(3);
    keys.push_back(key);
    values.push_back(value);
  }
  f.columns = {leaf(kByteArray, {"m", "key_value", "key"}, rep, key_def, plain_bytes(keys)),
               leaf(kByteArray, {"m", "key_value", "value"}, rep, value_def, plain_bytes(values))};
  return f;
}

// A dictionary page of the entries, then a page of `rows` values that all use the first.
std::vector<page> dictionary_pages(const std::vector<std::string>& entries, int rows) {
  // Page type 2 is the dictionary page, its entries written plainly. It has to come first in the
  // chunk, since the indices of the next page point into it.
  page dictionary{.type = 2, .num_values = static_cast<int>(entries.size()), .body = plain_bytes(entries)};
  // Bit width 1, then one run of `rows` (fewer than 64) zeros, or none.
  const std::string indices =
      rows == 0 ? std::string("\x01") : std::string{'\x01', static_cast<char>(rows << 1), '\0'};
  // For two rows the body is 01 04 00: the width, the header 2 << 1 whose clear low bit marks a
  // repeated run, and index 0 in one byte. Below 64 rows the header fits one varint byte. Entries
  // after the first are thus in the file without a row that uses them.
  return {dictionary, {.num_values = rows, .encoding = 8, .body = indices}};
}

// The stated length is a parameter apart from the bitset so that a test can make them differ, as
// with 64 stated over a bitset of 32 bytes.
std::string bloom_filter_of(int stated_bytes, const std::string& bitset) {
  thrift_writer w;
  w.i32(1, stated_bytes);
  // Fields 2 to 4 are unions for the algorithm, the hash and the compression, each set to its
  // member 1, an empty structure. The inner end closes the member and the outer one the union.
  for (int id : {2, 3, 4}) {
    w.begin(id);
    w.begin(1);
    w.end();
    w.end();
  }
  return w.finish() + bitset;
}

// The bitset of one block that holds exactly the given values.
std::string bitset_of(const std::vector<std::string>& values) {
  std::vector<std::uint64_t> hashes;
  // The hash is taken over the value's own bytes, without the four-byte length that the plain
  // encoding puts before them in a page.
  for (const std::string& v : values) hashes.push_back(xxhash64(v));
  return split_block_bloom_filter(hashes, kBloomBlockBytes);
}

// One required column of the given leaf, its one value in one page.
file_spec one_value(element leaf, page p) {
  file_spec f;
  f.num_rows = 1;
  // The type and the name are copied out before the leaf is moved into the schema, because the
  // column below needs both. A leaf without a type counts as a byte array.
  const int type = leaf.type.value_or(kByteArray);
  const std::string name = leaf.name;
  f.schema = {{.name = "root", .children = 1}, std::move(leaf)};
  // The column repeats the schema's type and path. The row count stays 1, so a caller whose page
  // holds more values has to raise num_rows itself, as the tests of delta-packed values do.
  f.columns = {{.type = type, .path = {name}, .pages = {std::move(p)}}};
  return f;
}

// A GEOMETRY column of bytes.
element geometry_leaf() { return {.name = "g", .type = kByteArray, .rep = kRequired, .logical = 17}; }

// A chunk's GeospatialStatistics: a bounding box of eight doubles stored as
// the bytes given (cut or padded to 64), and one geometry type.
more_fields geospatial_statistics(std::string box, int geometry_type) {
  // Exactly 64 bytes are needed: the slices below take eight at a time, and the last begins at
  // byte 56.
  box.resize(64, ' ');
  // The returned function runs when the file is built, after this call has ended, so it owns its
  // copy of the box instead of referring to the parameter.
  return [box = std::move(box), geometry_type](thrift_writer& w) {
    w.begin(17);
    w.begin(1);
    // Field 1 takes bytes 0 to 7, field 2 bytes 8 to 15, and so on to field 8 with bytes 56 to 63.
    // Writing raw bytes lets a readable text stand where doubles belong.
    for (int i = 0; i < 8; ++i) w.double_bytes(i + 1, std::string_view(box).substr(8 * static_cast<std::size_t>(i), 8));
    w.end();
    w.list(2, 5, 1);
    // A list element has no field header of its own, so the number goes in as a bare zigzag
    // varint: 1 is written as 2, and 8 as 16.
    w.varint(thrift_writer::zigzag(geometry_type));
    w.end();
  };
}

// Every file the two independent writers made walks to its end: their
// codecs, encodings, padding and bloom filters are all accounted for.
TEST(ParquetWalk, FilesOfIndependentWritersWalkWhole) {
  // The fixtures that are expected to fail, with their exact errors: one for a codec, two for a
  // budget. A fixture that is not listed here has to walk to its end.
  const std::map<std::string, std::string> refused = {
      {"arrow_brotli.parquet", "parquet_unsupported_codec:BROTLI"},
      {"rows_100001.parquet", "row_budget_exceeded"},
      {"uncompressed_104857601.parquet", "parquet_uncompressed_budget_exceeded"}};
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VARNOKE_SOURCE_DIR) + "/tests/fixtures/parquet")) {
    const std::string name = entry.path().filename().string();
    // Skipped before the count is raised, so notes or scripts kept beside the fixtures do not
    // change the number expected below.
    if (entry.path().extension() != ".parquet") continue;
    ++files;
    const auto it = refused.find(name);
    EXPECT_EQ(error_of(fixture(name)), it == refused.end() ? "no error" : it->second) << name;
  }
  // Without this count the loop would pass over an empty or half-filled directory. Whoever adds or
  // removes a .parquet fixture has to change the number too.
  EXPECT_EQ(files, 31);
}

// What each writer's file carries beyond its rows, or beside them.
TEST(ParquetWalk, GivesWhatIndependentWritersPutInEveryPart) {
  // The items are a selection and not the full list: each must occur somewhere, and further lines
  // are allowed. The names show which form is expected, such as "=UTC" for a text without a name
  // and "kind" alone for a column's name.
  struct fixture_case {
    const char* file;
    std::vector<std::string> items;
  } cases[] = {
      {"footer_kv_secret.parquet", {"api_key=S-footer-api-key", "origin=lab", "duckdb_schema"}},
      {"blob_json_secret.parquet", {R"(payload={"api_key":"S-blob-api-key"})", "payload", "kind=book"}},
      {"no_rows_secret_name.parquet", {"password=S-column-name (number)", "kind"}},
      {"arrow_field_metadata_secret.parquet", {"api_key=S-arrow-field-key", "price", "arrow_schema"}},
      {"arrow_clean.parquet", {"unit=USD", "kind=book", "price=0.41"}},
      {"flags_clean.parquet", {"has_credential (boolean)", "max_reward_per_account (number)"}},
      // Each BLOB's bytes as they stand; a flag's name.
      {"values_zstd_v1.parquet", {"s=héllo", std::string("bin=\0\xFF\x10", 7), "b (boolean)", "i8 (number)"}},
      // A time zone in the Arrow schema, and the writer's name.
      {"arrow_plain_v1.parquet", {"=UTC", "tsm", "h (number)"}},
  };
  for (const fixture_case& c : cases) {
    const std::vector<std::string> items = carried_of(fixture(c.file));
    // Checked beside the items because a walk can give them and still fail further on. Finding an
    // item does not show that the rest of the file was accounted for.
    EXPECT_EQ(error_of(fixture(c.file)), "no error") << c.file;
    for (const std::string& item : c.items) EXPECT_TRUE(holds(items, item)) << c.file << ": " << item;
  }
  // The schema's Base64 text is itself given under its key, next to the names decoded from it.
  // Only its start is compared, as the whole text is long and depends on the writer.
  const std::vector<std::string> arrow = carried_of(fixture("arrow_clean.parquet"));
  EXPECT_TRUE(std::any_of(arrow.begin(), arrow.end(),
                          [](const std::string& s) { return s.rfind("ARROW:schema=/////", 0) == 0; }));
  EXPECT_EQ(error_of(fixture("arrow_brotli.parquet")), "parquet_unsupported_codec:BROTLI");
}

// Parts that only a hand-built file shows, each given to the caller.
TEST(ParquetWalk, GivesEveryNameAndTextOfEveryPart) {
  // A file with one thing in it to look for. Texts that begin with "S-" are marks that nothing
  // else in the file would produce, so finding one shows that the part holding it was read.
  struct shape {
    const char* what;
    file_spec file;
    std::string item;
  };
  std::vector<shape> shapes;
  {
    file_spec f;
    f.num_rows = 1;
    f.schema = {group("S-root", kRequired, 1), group("S-group", kOptional, 1), int_leaf("n", kOptional)};
    // Group and leaf are both optional, so a value that is there has definition level 2. Nothing
    // repeats, hence the empty list of repetition levels.
    f.columns = {leaf(kInt32, {"S-group", "n"}, {}, {2}, plain_i32({1}))};
    shapes.push_back({"the root's name", f, "S-root"});
    shapes.push_back({"a group's name", f, "S-group"});
    shapes.push_back({"a number column's name", f, "n (number)"});
  }
  {
    file_spec f;
    f.num_rows = 1;
    f.schema = {{.name = "root", .children = 1}, {.name = "has_credential", .type = kBoolean, .rep = kRequired}};
    f.columns = {{.type = kBoolean, .path = {"has_credential"}, .pages = {{.num_values = 1, .body = "\x01"}}}};
    shapes.push_back({"a flag column's name", f, "has_credential (boolean)"});
  }
  // From here f is used again and again. An assignment from text_file or map_file starts afresh,
  // and where there is none the next shape builds on the one before it, so the order of these
  // blocks matters.
  file_spec f = text_file({"a"});
  f.columns[0].key_values = {{"chunk.note", "S-chunk-pair"}};
  shapes.push_back({"a column chunk's pair", f, "chunk.note=S-chunk-pair"});
  f = text_file({"a"});
  // The key has no value at all, which differs from an empty value: the line expected is the bare
  // name, without "=".
  f.key_values = {{"api_key", std::nullopt}};
  shapes.push_back({"a footer key without its value", f, "api_key"});
  f = text_file({"a"});
  f.more_footer = [](thrift_writer& w) { w.binary(6, "S-writer 1.0"); };
  shapes.push_back({"the writer's name", f, "=S-writer 1.0"});
  f = text_file({"a"});
  // Field 12 of the column's metadata holds its statistics. The maximum is not the column's value
  // "a", yet the walk is expected to end well: for a text column a bound is handed out as a text
  // under the column's name, while for numbers it is held against the values.
  f.columns[0].more_meta = [](thrift_writer& w) {
    w.begin(12);
    w.binary(1, "S-max");
    w.binary(6, "a");
    w.end();
  };
  shapes.push_back({"a chunk's statistic", f, "s=S-max"});
  f = text_file({"a"});
  // The same structure, this time inside the data page's own header as field 5. The walk must
  // therefore look at page headers and not just at the footer.
  f.columns[0].pages[0].more_body = [](thrift_writer& w) {
    w.begin(5);
    w.binary(6, "S-page-min");
    w.end();
  };
  shapes.push_back({"a page's statistic", f, "s=S-page-min"});
  f = text_file({"a", "a"});
  // Both rows use entry 0, so the second entry shows in no row. The walk has to give the
  // dictionary itself, not the values looked up through it.
  f.columns[0].pages = dictionary_pages({"a", "S-unused-entry"}, 2);
  shapes.push_back({"a dictionary entry that no row uses", f, "s=S-unused-entry"});
  f = text_file({});
  // Without a converted or logical type the column is plain bytes. The value holds FF, which is
  // not UTF-8, and must come through unchanged instead of being dropped or encoded.
  f.schema[1] = {.name = "b", .type = kByteArray, .rep = kRequired};
  f.num_rows = 1;
  f.columns = {{.type = kByteArray, .path = {"b"}, .pages = {{.num_values = 1, .body = plain_bytes({"{\"k\":\xff}"})}}}};
  shapes.push_back({"bytes without an annotation, as they stand", f, "b={\"k\":\xff}"});
  // Same bytes, now under a logical type that the rows show as null. What the rows hide is still
  // in the file, so the walk gives it.
  f.schema[1].logical = kLogicalUnknown;
  shapes.push_back({"bytes of a column the rows show as nulls", f, "b={\"k\":\xff}"});
  f = text_file({"a"});
  // The older text annotation is taken away so that the column has a single logical type, written
  // by hand as field 10. Member 17 is the geometry, and its field 1 the name of the coordinate
  // system.
  f.schema[1].converted = std::nullopt;
  f.schema[1].more = [](thrift_writer& w) {
    w.begin(10);
    w.begin(17);
    w.binary(1, "S-crs");
    w.end();
    w.end();
  };
  shapes.push_back({"a geometry's CRS", f, "=S-crs"});
  f = text_file({"a"});
  // The second group has a dictionary page with one entry and a data page of no values. A walk
  // driven by row counts would skip the group and miss the entry.
  f.more_groups = {{.columns = {{.type = kByteArray, .path = {"s"}, .pages = dictionary_pages({"S-no-rows"}, 0)}},
                    .num_rows = 0}};
  shapes.push_back({"a group without rows, its dictionary", f, "s=S-no-rows"});
  f = text_file({"a"});
  f.columns[0].column_index = column_index_of("a", "S-index-max");
  shapes.push_back({"a column index's bounds", f, "s=S-index-max"});
  f = text_file({"a"});
  // The filter is the one that the value "a" makes, in a single block, so the walk can confirm it
  // and go on. The item asked for is the page's value: a filter must not keep the pages from being
  // given.
  f.columns[0].bloom_filter = bloom_filter_of(32, bitset_of({"a"}));
  shapes.push_back({"a bloom filter beside the pages", f, "s=a"});
  f = text_file({"a"});
  // Both pairs have to survive. A reader that gathers the pairs in a map by key would keep one of
  // them, so the item asked for is the first, the one a later value would replace.
  f.key_values = {{"k", "{\"S-json\":1}"}, {"k", "2"}};
  shapes.push_back({"a key that repeats, with each value", f, "k={\"S-json\":1}"});
  f = text_file({"a"});
  // The schema sits in a column chunk's pairs and not in the footer's. The expected item lies
  // inside the encoded message, so it appears just when the walk decodes the key in this place as
  // well.
  f.columns[0].key_values = {{std::string(kArrowSchemaKey), schema_message({})}};
  shapes.push_back({"a column chunk's ARROW:schema, decoded", f, "api_key=S-fb-key"});
  f = text_file({"a"});
  // No pages at all this time: the one thing this chunk carries is its statistic in the footer.
  f.more_groups = {{.columns = {{.type = kByteArray, .path = {"s"}, .more_meta = [](thrift_writer& w) {
                                   w.begin(12);
                                   w.binary(5, "S-no-rows-max");
                                   w.end();
                                 }}},
                    .num_rows = 0}};
  shapes.push_back({"a group without rows, its chunk's statistic", f, "s=S-no-rows-max"});
  shapes.push_back({"a map's key as a name", map_file({{"S-key", "v"}}), "S-key"});
  f = map_file({{"S-bytes-key", "v"}});
  // Position 3 is the key leaf. Taking its text annotation away turns the keys into plain bytes,
  // which must still be given as names, not as texts under the name "key".
  f.schema[3] = {.name = "key", .type = kByteArray, .rep = kRequired};
  shapes.push_back({"a map's key of bytes as a name", f, "S-bytes-key"});
  // Added to the map of byte keys from the shape before. A bound on the keys is itself a key, so
  // it too is expected as a bare name.
  f.columns[0].more_meta = [](thrift_writer& w) {
    w.begin(12);
    w.binary(5, "S-key-max");
    w.end();
  };
  shapes.push_back({"a statistic of a map's keys as a name", f, "S-key-max"});
  // A key of a group: each of its leaves is a name, as the rows show the key
  // (here with its bytes as Base64) as a member name.
  f = map_file({});
  // The key is now a group holding one leaf. That group and its leaf are required and add no
  // levels, so the leaf's definition level stays at 2, and the value's at 3. The columns are
  // written out in full because map_file was given no pairs.
  f.schema = {group("root", kRequired, 1), group("m", kOptional, 1, kMap), group("key_value", kRepeated, 2),
              group("key", kRequired, 1), {.name = "a", .type = kByteArray, .rep = kRequired},
              text_leaf("value", kOptional)};
  f.columns = {leaf(kByteArray, {"m", "key_value", "key", "a"}, {0}, {2}, plain_bytes({"S-group-key"})),
               leaf(kByteArray, {"m", "key_value", "value"}, {0}, {3}, plain_bytes({"v"}))};
  shapes.push_back({"a leaf of a map's key of a group as a name", f, "S-group-key"});

  for (const shape& s : shapes) {
    const std::vector<std::string> items = carried_of(build_file(s.file));
    // A failure would stand last, so the end of the list is looked at before the item is sought.
    // An item given just before a failure does not count.
    EXPECT_FALSE(!items.empty() && items.back().rfind("error: ", 0) == 0) << s.what << ": " << items.back();
    EXPECT_TRUE(holds(items, s.item)) << s.what;
  }
}

// Byte arrays are given as they stand, UTF-8 or not (16 bytes of a UUID can
// be `{"apikey":"abc"}`), with their statistics; numbers of any physical form
// (decimals of bytes, half floats) are no texts, and their statistics must
// be values of theirs.
TEST(ParquetWalk, GivesByteArraysAsTheyStandAndNumbersNot) {
  constexpr int kDecimal = 5, kLogicalFloat16 = 15;
  // The same 16 bytes serve as a UUID and as a decimal. The assertion keeps the text at that
  // width: one character more or less and the fixed-length column would no longer hold a single
  // value.
  const std::string json16 = R"({"apikey":"abc"})", binary16(16, '\xff');
  ASSERT_EQ(json16.size(), 16u);
  const element uuid{.name = "id", .type = kFixedLenByteArray, .rep = kRequired, .type_length = 16,
                     .logical = kLogicalUuid};
  const element fixed_decimal{.name = "id", .type = kFixedLenByteArray, .rep = kRequired, .converted = kDecimal,
                              .scale = 2, .precision = 38, .type_length = 16};
  const element byte_decimal{.name = "id", .type = kByteArray, .rep = kRequired, .converted = kDecimal, .scale = 2,
                             .precision = 20};
  const element half{.name = "id", .type = kFixedLenByteArray, .rep = kRequired, .type_length = 2,
                     .logical = kLogicalFloat16};
  // One value, and its statistic max_value.
  auto file = [](const element& leaf, const std::string& value, const std::string& statistic) {
    file_spec f;
    f.num_rows = 1;
    f.schema = {{.name = "root", .children = 1}, leaf};
    // Fixed-length values stand in the page bare, while a byte array needs its length in front.
    // The statistic is written bare for either type, since its Thrift field already states a
    // length.
    f.columns = {{.type = *leaf.type, .path = {"id"},
                  .pages = {{.num_values = 1, .body = *leaf.type == kByteArray ? plain_bytes({value}) : value}},
                  .more_meta = [statistic](thrift_writer& w) {
                    w.begin(12);
                    w.binary(5, statistic);
                    w.end();
                  }}};
    return build_file(f);
  };
  const std::string unjudged = "parquet_unjudged_part:";
  // Decimals are big-endian two's complement. Fifteen zero bytes and 5C make 92, which is 0.92 at
  // scale 2, and sixteen bytes of FF make -1, which is -0.01.
  const std::string minus_one(16, '\xff'), ninety_two = std::string(15, '\0') + "\x5c";
  // These two values are neighbours on either side of what 38 digits can hold, so the pair pins
  // the limit exactly.
  const std::string largest = "\x4b\x3b\x4c\xa8\x5a\x86\xc4\x7a\x09\x8a\x22\x3f\xff\xff\xff\xff";  // 10^38 - 1
  // The length is given because the value ends in zero bytes: built from the literal alone, the
  // string would stop at the first of them and be 12 bytes long.
  const std::string past("\x4b\x3b\x4c\xa8\x5a\x86\xc4\x7a\x09\x8a\x22\x40\x00\x00\x00\x00", 16);  // 10^38
  // Two values can be checked by hand. The text begins with 7B, above the 4B that begins 10^38, so
  // as a decimal it has too many digits. A half float is little-endian: bytes 00 5C are 0x5C00,
  // exponent 23 less the bias of 15, thus 2^8 = 256.
  const struct {
    const char* what;
    const element& leaf;
    std::string value, statistic;
    std::vector<std::string> carried;  // or the error
  } cases[] = {
      {"a UUID that is UTF-8", uuid, json16, json16, {"root", "id", "id=" + json16, "id=" + json16}},
      {"a UUID that is not", uuid, binary16, binary16, {"root", "id", "id=" + binary16, "id=" + binary16}},
      {"a UUID's statistic of another width", uuid, binary16, "S", {"root", "id", "id=S", "id=" + binary16}},
      {"a decimal whose bytes hold a backslash (0.92)", fixed_decimal, ninety_two, ninety_two, {"root", "id"}},
      {"a decimal of the most digits its precision holds", fixed_decimal, largest, largest, {"root", "id"}},
      {"a negative decimal", fixed_decimal, minus_one, minus_one, {"root", "id"}},
      {"a decimal past its precision", fixed_decimal, past, past,
       {"root", "id", "error: " + unjudged + "a decimal past its precision"}},
      {"a decimal holding a text past its precision", fixed_decimal, json16, json16,
       {"root", "id", "error: " + unjudged + "a decimal past its precision"}},
      {"a decimal of bytes holding a text and an ill-formed byte", byte_decimal, R"({"k":"S"})" "\xff",
       R"({"k":"S"})" "\xff", {"root", "id", "error: " + unjudged + "a decimal past its precision"}},
      {"a decimal's statistic that is none of its values", fixed_decimal, ninety_two, minus_one,
       {"root", "id", "error: " + unjudged + "a statistic that is none of its column's values"}},
      {"a decimal's statistic of another width", fixed_decimal, ninety_two, std::string(40, 'S'),
       {"root", "id", "error: " + unjudged + "a statistic of another width than its column's values"}},
      {"a half float of 256 (bytes 00 5C)", half, std::string("\0\x5c", 2), std::string("\0\x5c", 2),
       {"root", "id (number)"}},
      {"a half float whose bytes are a brace and a quote", half, "{'", "{'", {"root", "id (number)"}},
      {"a half float's statistic that is none of its values", half, "{'", "{\"",
       {"root", "id (number)", "error: " + unjudged + "a statistic that is none of its column's values"}},
  };
  // The full list is compared, in order. That shows two things a search for one item would not:
  // statistics come before the page's values, and a numeric column gives nothing beyond its names.
  for (const auto& c : cases) EXPECT_EQ(carried_of(file(c.leaf, c.value, c.statistic)), c.carried) << c.what;
}

// Any part the walk cannot judge fails it, with what it is.
TEST(ParquetWalk, FailsOnEveryPartItCannotJudge) {
  // The expected error names the part at fault. Comparing it in full makes sure that the walk
  // stops for the intended reason and not for some side effect of how the file was built.
  struct shape {
    const char* what;
    file_spec file;
    std::string error;
  };
  const std::string unjudged = "parquet_unjudged_part:";
  std::vector<shape> shapes;
  file_spec f = text_file({"a", "b"});
  // Two columns of one name under one parent. The rows use names as members, so one of the two
  // could hide the other; the walk refuses the schema instead of choosing.
  f.schema = {{.name = "root", .children = 2}, text_leaf("cfg", kRequired), text_leaf("cfg", kRequired)};
  f.columns.push_back(f.columns[0]);
  f.columns[0].path = f.columns[1].path = {"cfg"};
  shapes.push_back({"a name that repeats among siblings", f, unjudged + "a name that repeats among its siblings"});
  shapes.push_back({"a map key that repeats in one map",
                    map_file({{"proxy", "http://u:pw@s.test"}, {"proxy", "[redacted]"}}),
                    unjudged + "a map key that repeats in one map"});
  f = map_file({{"k", "v"}});
  // The repeated group states three children, and the new leaf is appended to the end of the
  // schema. In depth-first order that places it inside the group, right after the map's value.
  f.schema[2].children = 3;
  f.schema.push_back(text_leaf("value2", kOptional));
  f.columns.push_back(leaf(kByteArray, {"m", "key_value", "value2"}, {0}, {3}, plain_bytes({"S-dropped"})));
  shapes.push_back({"a map's second value", f, unjudged + "a map's value after its first"});
  f = text_file({"a"});
  f.schema[1].converted = kBson;
  shapes.push_back({"BSON", f, unjudged + "BSON values"});
  f = text_file({"a"});
  // The annotation sits on the group "v" and not on a leaf, so the check has to look at groups as
  // well. The page is kept and just its path is changed to lead through the group.
  f.schema = {{.name = "root", .children = 1}, {.name = "v", .rep = kRequired, .children = 1, .logical = kLogicalVariant},
              {.name = "value", .type = kByteArray, .rep = kRequired}};
  f.columns[0].path = {"v", "value"};
  shapes.push_back({"VARIANT", f, unjudged + "VARIANT values"});

  // Wraps a sound one-value file around extra footer fields, so that the field under test is the
  // one thing out of order. The f inside is its own and leaves the outer one alone.
  auto more = [](more_fields fields) {
    file_spec f = text_file({"a"});
    f.more_footer = std::move(fields);
    return f;
  };
  shapes.push_back({"an unknown FileMetaData field", more([](thrift_writer& w) { w.binary(10, "S"); }),
                    unjudged + "FileMetaData field 10"});
  f = text_file({"a"});
  f.columns[0].more_meta = [](thrift_writer& w) { w.binary(18, "S"); };
  shapes.push_back({"an unknown ColumnMetaData field", f, unjudged + "ColumnMetaData field 18"});
  f = text_file({"a"});
  f.columns[0].more_chunk = [](thrift_writer& w) { w.binary(10, "S"); };
  shapes.push_back({"an unknown ColumnChunk field", f, unjudged + "ColumnChunk field 10"});
  f = text_file({"a"});
  f.schema[1].more = [](thrift_writer& w) { w.binary(11, "S"); };
  shapes.push_back({"an unknown SchemaElement field", f, unjudged + "SchemaElement field 11"});
  f = text_file({"a"});
  // Field 4 is the element's name, which the writer has already written. With two of them a reader
  // may keep either, so a repeated field is refused even though its number is known.
  f.schema[1].more = [](thrift_writer& w) { w.binary(4, "S-hidden"); };
  shapes.push_back({"a name given twice", f, unjudged + "SchemaElement field 4 given twice"});
  f = text_file({"a"});
  f.schema[1].converted = std::nullopt;
  f.schema[1].logical = 9;
  shapes.push_back({"the reserved LogicalType member", f, unjudged + "LogicalType field 9"});
  f = text_file({"a"});
  f.columns[0].more_meta = [](thrift_writer& w) {
    w.begin(12);
    w.binary(10, "S");
    w.end();
  };
  shapes.push_back({"an unknown Statistics field", f, unjudged + "Statistics field 10"});
  shapes.push_back({"a pair's value of another type", more(pair_valued_by_a_list("note", "proxy=http://u:pw@s.test")),
                    unjudged + "KeyValue field 2 of another type"});
  // A list header that states strings where structures belong. The field number is a known one, so
  // the element type has to be checked too before the list is read.
  shapes.push_back({"pairs of another element type", more([](thrift_writer& w) {
                      w.list(5, 8, 1);
                      w.raw_binary("S");
                    }),
                    unjudged + "list field 5 of another element type"});
  // An element that is an empty union, followed below by one whose member the format does not
  // define. A union has to name exactly one known member.
  shapes.push_back({"a column order without its member", more([](thrift_writer& w) {
                      w.list(7, 12, 1);
                      w.begin_element();
                      w.end();
                    }),
                    unjudged + "ColumnOrder without exactly one member"});
  shapes.push_back({"a column order that the format does not define", more([](thrift_writer& w) {
                      w.list(7, 12, 1);
                      w.begin_element();
                      w.begin(4);
                      w.end();
                      w.end();
                    }),
                    unjudged + "ColumnOrder field 4"});
  shapes.push_back({"a footer signing key", more([](thrift_writer& w) { w.binary(9, "S"); }),
                    "parquet_encrypted_unsupported"});
  f = text_file({"a"});
  f.after_footer = "S";
  shapes.push_back({"bytes after the footer's structure", f, unjudged + "bytes after the FileMetaData"});
  f = text_file({"a"});
  f.columns[0].pages[0].more_header = [](thrift_writer& w) { w.i32(9, 1); };
  shapes.push_back({"an unknown PageHeader field", f, unjudged + "PageHeader field 9"});
  f = text_file({"a"});
  // Field 7 describes a dictionary page, with every number in it well formed. It is wrong here
  // because the page is a data page, whose header has a field of its own.
  f.columns[0].pages[0].more_header = [](thrift_writer& w) {
    w.begin(7);
    w.i32(1, 0);
    w.i32(2, 0);
    w.end();
  };
  shapes.push_back({"a header of another page type", f, unjudged + "PageHeader field 7 for another page type"});
  f = text_file({"a"});
  f.columns[0].pages[0].more_body = [](thrift_writer& w) { w.i32(6, 1); };
  shapes.push_back({"an unknown DataPageHeader field", f, unjudged + "DataPageHeader field 6"});
  f = text_file({"a"});
  f.columns[0].pages.insert(f.columns[0].pages.begin(), page{.type = 1, .body = "S-index-page"});
  shapes.push_back({"an index page", f, unjudged + "an index page"});
  f = text_file({"a"});
  f.before_pages = "S-gap";
  shapes.push_back({"bytes before the first page", f, unjudged + "bytes that no part accounts for"});
  f = text_file({"a"});
  f.after_pages = "S-gap";
  shapes.push_back({"bytes after the last page", f, unjudged + "bytes that no part accounts for"});
  f = text_file({"a"});
  // Each group states one row, so the counts add up to the file's two. The second chunk's offset
  // is then set to 4, right behind the leading magic, where the first chunk's pages already stand.
  f.num_rows = 2;
  f.group_rows = 1;
  f.more_groups = {{.columns = {f.columns[0]}, .num_rows = 1}};
  f.more_groups[0].columns[0].offset = 4;
  shapes.push_back({"two chunks over the same pages", f, unjudged + "parts that overlap"});
  f = text_file({"a"});
  f.columns[0].pages[0].body += "S-after-values";
  shapes.push_back({"bytes after a page's values", f, unjudged + "bytes after a page's values"});
  f = text_file({"a"});
  f.columns[0].pages = dictionary_pages({"a"}, 1);
  f.columns[0].pages[0].body += "S-after-entries";
  shapes.push_back({"bytes after a dictionary's entries", f, unjudged + "bytes after a page's values"});
  f = text_file({"a"});
  // The copied chunk still holds the value "a" while its group claims no rows. Rows would skip
  // that group, so values found there are refused. The dictionary of a group without rows, by
  // contrast, is given.
  f.more_groups = {{.columns = {f.columns[0]}, .num_rows = 0}};
  shapes.push_back({"values in a group without rows", f, unjudged + "values in a row group without rows"});
  f = text_file({"a"});
  f.columns[0].file_path = "other.parquet";
  shapes.push_back({"a chunk in another file", f, "parquet_external_column_unsupported"});
  f = text_file({"a"});
  // A codec number that the format defines but the reader does not support. The error is then the
  // reader's own and names the codec, unlike the one for a number past the defined values further
  // down.
  f.columns[0].codec = 5;
  shapes.push_back({"a codec the reader refuses", f, "parquet_unsupported_codec:LZ4"});
  f = text_file({"a"});
  f.columns[0].pages[0].encoding = 42;
  shapes.push_back({"an encoding the reader refuses", f, "parquet_unsupported_encoding:42"});
  {
    file_spec n;
    n.num_rows = 1;
    n.schema = {{.name = "root", .children = 1}, int_leaf("n", kRequired)};
    n.columns = {{.type = kInt32, .path = {"n"}, .pages = {{.num_values = 1, .body = plain_i32({1})}},
                  .more_meta = [](thrift_writer& w) {
                    w.begin(12);
                    // Nine bytes where a 32-bit number has four. The width alone settles it,
                    // before any comparison with the column's values.
                    w.binary(5, "S-int-max");
                    w.end();
                  }}};
    shapes.push_back({"a number's statistic of another width", n,
                      unjudged + "a statistic of another width than its column's values"});
  }
  f = text_file({"a"});
  f.columns[0].column_index = column_index_of("a", "b", 9);
  shapes.push_back({"an unknown ColumnIndex field", f, unjudged + "ColumnIndex field 9"});
  f = text_file({"a"});
  // The header states 64 bytes and 32 follow, so the stated length does not match the part's real
  // extent.
  f.columns[0].bloom_filter = bloom_filter_of(64, bitset_of({"a"}));
  shapes.push_back({"a bloom filter of another length", f, "parquet_inconsistent_file"});
  f = text_file({"a"});
  f.key_values = {{std::string(kArrowSchemaKey), "not Base64!"}};
  shapes.push_back({"an ARROW:schema that does not decode", f, unjudged + "ARROW:schema (not Base64)"});
  f = text_file({"a"});
  f.key_values = {{std::string(kArrowSchemaKey), std::nullopt}};
  shapes.push_back({"an ARROW:schema without its value", f, unjudged + "ARROW:schema without its value"});

  f = text_file({"a"});
  f.columns[0].key_values = {{std::string(kArrowSchemaKey), "not Base64!"}};
  shapes.push_back({"a column chunk's ARROW:schema that does not decode", f, unjudged + "ARROW:schema (not Base64)"});
  // Values the format gives no meaning: booleans of another code, enums past their values.
  f = text_file({"a"});
  // The bytes of a text stand in the list that says which pages are null. A lenient reader would
  // take each byte for true or false, so a code that is neither has to fail.
  f.columns[0].column_index = column_index_of("a", "a", 0, 0, R"({"apikey":"S-null-pages"})");
  shapes.push_back({"a column index's null pages of other bytes than booleans", f,
                    unjudged + "list field 1 of a boolean of no defined code"});
  f = text_file({"a"});
  f.columns[0].column_index = column_index_of("a", "a", 0, 3);
  shapes.push_back({"a column index's boundary order past its values", f,
                    unjudged + "ColumnIndex field 4 of a value of no defined meaning"});
  f = text_file({"a"});
  f.schema[1].converted = 42;
  shapes.push_back({"a converted type past its values", f, unjudged + "SchemaElement field 6 of a value of no defined meaning"});
  f = text_file({"a"});
  f.columns[0].codec = 9;
  shapes.push_back({"a codec past its values", f, unjudged + "ColumnMetaData field 4 of a value of no defined meaning"});
  f = text_file({"a"});
  f.columns[0].more_meta = geospatial_statistics(R"({"apikey":"S-bounding-box-secret-text-of-64-bytes-to-fill-8-doubles"})", 1);
  shapes.push_back({"geospatial statistics of a text column", f,
                    unjudged + "geospatial statistics of a column that is no geometry"});
  f = one_value(geometry_leaf(), {.num_values = 1, .body = plain_bytes({"g"})});
  // The column is a geometry this time and the box is made of zeros, which leaves the kind 8 as
  // the sole fault. The kinds end at 7; 1001, used further down, is accepted as the kind 1 with a
  // third dimension.
  f.columns[0].more_meta = geospatial_statistics(std::string(64, '\0'), 8);
  shapes.push_back({"a geometry type past the kinds", f, unjudged + "list field 2 of a value of no defined meaning"});

  for (const shape& s : shapes) EXPECT_EQ(error_of(build_file(s.file)), s.error) << s.what;
}

// A part that two references name fails at once, before it is read a second
// time, however many name it: the walk reads each byte of the file once.
TEST(ParquetWalk, FailsAtOnceOnAPartThatTwoReferencesName) {
  // Large enough that reading the shared part once per reference would go far beyond the limits
  // checked at the end, on bytes as well as on parts.
  constexpr int kGroups = 300;
  const std::string overlap = "parquet_unjudged_part:parts that overlap";
  const file_spec base = text_file({"a"});
  // Where the one page of the first chunk ends.
  const auto pages_end = static_cast<std::int64_t>(4 + page_bytes(base.columns[0].pages[0], 0).size());
  // The text column "s" of one value, then `kGroups` groups without rows whose
  // chunks each write `fields` in their ColumnMetaData and ColumnChunk.
  auto named_by_every_group = [&](file_spec f, more_fields meta, more_fields chunk) {
    // These groups have neither rows nor pages. What they add to the file is one more reference
    // each, so the shared part is named 300 times over besides the first chunk's own reference.
    for (int g = 0; g < kGroups; ++g) {
      f.more_groups.push_back({.columns = {{.type = kByteArray, .path = {"s"}, .more_meta = meta, .more_chunk = chunk}},
                               .num_rows = 0});
    }
    return f;
  };
  // A filter of 64 blocks for a single value. Its size makes a second reading show up clearly in
  // the count of bytes.
  const std::string bitset = split_block_bloom_filter({xxhash64("a")}, 64 * kBloomBlockBytes);
  const std::string bloom = bloom_filter_of(static_cast<int>(bitset.size()), bitset);
  // One page location: the page's offset 4, its size with the header, and its first row 0. The
  // index agrees with the real page, so sharing it is the only fault in its file.
  const std::string offset_index = [&] {
    thrift_writer w;
    w.list(1, 12, 1);
    w.begin_element();
    w.i64(1, 4);
    w.i32(2, static_cast<int>(pages_end - 4));
    w.i64(3, 0);
    w.end();
    return w.finish();
  }();
  // Fields 14 and 15 hold the filter's offset and length. Without the length the extent is known
  // only once the filter's own header has been read, a path of its own that the shapes below try
  // separately.
  auto bloom_at = [](std::int64_t offset, std::optional<std::int64_t> length) -> more_fields {
    return [=](thrift_writer& w) {
      w.i64(14, offset);
      if (length) w.i32(15, *length);
    };
  };
  // An index's length field follows its offset field directly, so one number selects both: 4 and 5
  // for the offset index, 6 and 7 for the column index.
  auto index_at = [](int field, std::int64_t offset, std::int64_t length) -> more_fields {
    return [=](thrift_writer& w) {
      w.i64(field, offset);
      w.i32(field + 1, length);
    };
  };
  const auto bloom_size = static_cast<std::int64_t>(bloom.size());
  // What each file holds, and how many of its parts the walk may read: each once.
  struct shape {
    const char* what;
    file_spec file;
    std::uint64_t parts;
  };
  std::vector<shape> shapes;
  {
    file_spec f = base;
    // Here the test writer places the filter and the other groups name its place. The two parts
    // allowed are the first chunk's pages and the filter.
    f.columns[0].bloom_filter = bloom;
    shapes.push_back({"a bloom filter of its stated length", named_by_every_group(f, bloom_at(pages_end, bloom_size), {}), 2});
    f = base;
    // The filter is put after the pages as loose bytes, and the reference to it is written by
    // hand. That way no length is stated for the first chunk either.
    f.after_pages = bloom;
    f.columns[0].more_meta = bloom_at(pages_end, std::nullopt);
    shapes.push_back({"a bloom filter of no stated length", named_by_every_group(f, bloom_at(pages_end, std::nullopt), {}), 2});
    f = base;
    // Offset 5 lies one byte inside the page that begins at 4. One reference is enough for this
    // overlap, so no further groups are added, and only the pages may be read.
    f.columns[0].more_meta = bloom_at(5, std::nullopt);
    shapes.push_back({"a bloom filter inside a chunk's pages", f, 1});
    f = base;
    f.after_pages = offset_index;
    const auto index_size = static_cast<std::int64_t>(offset_index.size());
    f.columns[0].more_chunk = index_at(4, pages_end, index_size);
    shapes.push_back({"an offset index", named_by_every_group(f, {}, index_at(4, pages_end, index_size)), 2});
    f = base;
    f.columns[0].column_index = column_index_of("a", "a");
    const auto column_index_size = static_cast<std::int64_t>(f.columns[0].column_index->size());
    shapes.push_back({"a column index", named_by_every_group(f, {}, index_at(6, pages_end, column_index_size)), 2});
    f = base;
    f.columns[0].column_index = column_index_of("a", "a");
    // The column index begins at pages_end, and the filter is said to begin there too. Two parts
    // of different kinds collide just as two of the same kind do.
    f.columns[0].more_meta = bloom_at(pages_end, std::nullopt);
    shapes.push_back({"a bloom filter over a column index", f, 2});
    f = base;
    // Every group claims its one row from the same page at offset 4, so the row counts agree with
    // the footer and the overlap is what stops the walk.
    f.num_rows = 1 + kGroups;
    f.group_rows = 1;
    for (int g = 0; g < kGroups; ++g) {
      f.more_groups.push_back({.columns = {f.columns[0]}, .num_rows = 1});
      f.more_groups.back().columns[0].offset = 4;
    }
    shapes.push_back({"one chunk's pages", f, 1});
  }
  for (const auto& [what, f, parts] : shapes) {
    const std::string file = build_file(f);
    parquet_walk_work work;
    const Status walked = walk_parquet_carried(file, parquet_limits{}, [](const parquet_carried&) {}, &work);
    EXPECT_EQ(walked ? "no error" : walked.error(), overlap) << what;
    // Upper limits and not exact counts, because the walk may stop before it has read all that a
    // file would allow. Reading one part again for each reference would pass both.
    EXPECT_LE(work.data_bytes, file.size()) << what;
    EXPECT_LE(work.parts, parts) << what;
  }
}

// A zstd frame as a streaming compressor writes it: a window, no content size.
std::string zstd_streamed(const std::string& in) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // With the content size left out, the frame header carries a window descriptor instead. It
  // stands at index 5, behind four bytes of magic and the descriptor byte, where hiding_places
  // changes it.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The buffer was made for the worst case and is cut here to what the compressor produced.
  out.resize(ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size()));
  ZSTD_freeCCtx(cctx);
  return out;
}

std::string skippable_frame(const std::string& content) {
  // A magic number, a little-endian length and the content as it is. Decompressors pass over such
  // a frame without output, so its content would be seen by no one who looks at the values alone.
  return le32(ZSTD_MAGIC_SKIPPABLE_START) + le32(static_cast<std::uint32_t>(content.size())) + content;
}


// DELTA_BINARY_PACKED: blocks of 128 values in 4 miniblocks, `total` values
// from `first` (zigzag-encoded as given), then the blocks' bytes.
std::string delta_packed(int total, std::uint64_t first_zigzag, const std::string& blocks) {
  // The count is written as one byte, so it must stay below 128. A call with 3 values from zigzag
  // 2, which is the value 1, begins 80 01 04 03 02, and the blocks follow.
  thrift_writer w;
  w.varint(first_zigzag);
  std::string first = w.finish();
  first.pop_back();  // the varint alone
  return std::string("\x80\x01\x04", 3) + static_cast<char>(total) + first + blocks;
}

// Bytes of a page that could carry a text beside its values: each must be
// accounted for, or the walk fails. The row reader reads every one of these
// files as it always has (see TheRowsStayAsTheyAre).
std::vector<std::pair<const char*, std::pair<file_spec, std::string>>> hiding_places() {
  // Each entry holds a description, the file, and the error the walk must give. One list serves
  // both checks made on it: that the walk fails, and that the rows can still be read.
  const std::string unjudged = "parquet_unjudged_part:";
  const std::string body = plain_bytes({"a"});
  std::vector<std::pair<const char*, std::pair<file_spec, std::string>>> rows;
  auto add = [&rows](const char* what, file_spec f, std::string error) {
    rows.push_back({what, {std::move(f), std::move(error)}});
  };
  // The given bytes go into the page as its compressed form, while the body stays the plain value.
  // A test can thus put several members or frames there, or bytes after them.
  auto stored = [&body](int codec, std::string bytes) {
    file_spec f = text_file({"a"});
    f.columns[0].codec = codec;
    f.columns[0].pages[0].stored = std::move(bytes);
    return f;
  };
  // Codecs: the members or frames take the whole page and carry nothing else.
  add("bytes after the last gzip member", stored(2, gzip_of(body) + "S-after-gzip"),
      unjudged + "bytes after the last gzip member");
  add("an empty gzip member after the values", stored(2, gzip_of(body) + gzip_of("")),
      unjudged + "bytes after the last gzip member");
  add("an empty gzip member before the values", stored(2, gzip_of("") + gzip_of(body)),
      unjudged + "a gzip member that produces nothing");
  // The header structure wants pointers to writable bytes, hence arrays and not literals. Being
  // static, they can be used in the lambdas below without a capture.
  static char name[] = "S-gzip-name", comment[] = "S-gzip-comment", extra[] = "S-gzip-extra";
  add("a gzip member's name", stored(2, gzip_with_header(body, [](gz_header& h) { h.name = reinterpret_cast<Bytef*>(name); })),
      unjudged + "a gzip member's extra field, name or comment");
  add("a gzip member's comment",
      stored(2, gzip_with_header(body, [](gz_header& h) { h.comment = reinterpret_cast<Bytef*>(comment); })),
      unjudged + "a gzip member's extra field, name or comment");
  add("a gzip member's extra field", stored(2, gzip_with_header(body, [](gz_header& h) {
        h.extra = reinterpret_cast<Bytef*>(extra);
        // One less than the array's size, to leave out the terminating zero.
        h.extra_len = sizeof extra - 1;
      })),
      unjudged + "a gzip member's extra field, name or comment");
  add("a gzip member's time", stored(2, gzip_with_header(body, [](gz_header& h) { h.time = 0x53544553; })),
      unjudged + "a gzip member's time");
  add("a gzip member's operating system", stored(2, gzip_with_header(body, [](gz_header& h) { h.os = 'S'; })),
      unjudged + "a gzip member's header byte of no defined value");
  add("a zstd skippable frame before the values", stored(6, skippable_frame("S-skippable") + zstd_of(body)),
      unjudged + "a zstd skippable frame");
  add("a zstd skippable frame after the values", stored(6, zstd_of(body) + skippable_frame("S-skippable")),
      unjudged + "a zstd skippable frame");
  add("an empty zstd frame after the values", stored(6, zstd_of(body) + zstd_of("")),
      unjudged + "a zstd frame that produces nothing");
  std::string window = zstd_streamed(body);
  // The low three bits of the window byte add eighths to a power of two. Setting two of them gives
  // a size that is none, and the decompressed values stay the same.
  window[5] = static_cast<char>(window[5] | 0x05);
  add("a zstd window of no power of two", stored(6, window), unjudged + "a zstd frame's window of no power of two");
  std::string unused = zstd_of(body);
  // Index 4 is the frame header's descriptor, behind the four bytes of magic. The bit set here has
  // no meaning for a decoder, so it could carry something unnoticed.
  unused[4] = static_cast<char>(unused[4] | 0x10);
  add("a zstd frame header's unused bit", stored(6, unused), unjudged + "a zstd frame header's unused bit");
  {
    // A page of no values first: snappy's stated length of 0, then bytes.
    file_spec f = text_file({"a"});
    f.columns[0].codec = 1;
    // The length 15 is passed because the bytes begin with zero, which would otherwise end the
    // string at once. That zero is the stated output size, so a reader expecting nothing might not
    // look at the rest.
    f.columns[0].pages.insert(f.columns[0].pages.begin(), page{.num_values = 0, .stored = std::string("\0S-after-snappy", 15)});
    add("bytes after a snappy stream of nothing", f, "parquet_invalid_compressed_page");
  }

  // Levels: an optional text column of the one value "a", its levels as given.
  auto levels = [&body](std::string section, int encoding = 3) {
    // The section goes before the plain value, in the place of the levels. For the default
    // encoding the caller includes the four-byte length; the older bit-packed form has none, which
    // is why its call passes a lone byte.
    file_spec f = text_file({"a"});
    f.schema[1].rep = kOptional;
    f.columns[0].pages[0].body = std::move(section) + body;
    f.columns[0].pages[0].level_encoding = encoding;
    return f;
  };
  // Header 3 is one bit-packed group of eight levels, and S is 01010011 in binary. The lowest bit
  // is the level 1 of the only value; the other seven belong to no value and must be zero.
  add("padding of a bit-packed run", levels(le32(2) + "\x03S"), unjudged + "padding that is not zero");
  // Header 5 announces two groups. The first byte, 01, is a proper level with zero padding, so the
  // fault lies wholly in the second group, which no value reaches.
  add("a bit-packed group past the values", levels(le32(3) + "\x05\x01S"), unjudged + "padding that is not zero");
  // The stated length 9 covers a run of one level, 02 01, and seven bytes more. The surplus is
  // inside the section, so the values after it still begin in the right place.
  add("bytes after the runs of levels", levels(le32(9) + "\x02\x01S-after"), unjudged + "bytes after the runs");
  // This older encoding fills a byte from the top. D3 is 11010011, so the first bit is the level 1
  // and the set bits below it are padding.
  add("padding of levels packed from the high bit", levels("\xD3", 4), unjudged + "padding that is not zero");
  {
    file_spec f = text_file({"a"});
    // A v2 page states the length of its levels in its header. A required column has none, so the
    // eight bytes claimed here are skipped by a reader that goes straight to the values.
    f.columns[0].pages[0] = {.type = 3, .num_values = 1, .body = "S-levels" + body, .def_length = 8, .num_rows = 1};
    add("levels of a required column in a v2 page", f, unjudged + "levels of a column that has none");
  }

  // Values: every encoding to the last bit.
  auto indices = [](std::string runs) {
    file_spec f = text_file({"a"});
    f.columns[0].pages = {{.type = 2, .num_values = 1, .body = plain_bytes({"a"})},
                          {.num_values = 1, .encoding = 8, .body = std::move(runs)}};
    return f;
  };
  // Width 8, then header 0 for a run of length zero that still has its value byte S, then 02 00
  // for one index 0. The column's one value decodes correctly.
  add("a run of no values among dictionary indices", indices(std::string("\x08\x00S\x02\x00", 5)),
      unjudged + "a run of no values");
  add("bytes after the runs of dictionary indices", indices(std::string("\x01\x02\x00S-after", 10)),
      unjudged + "bytes after the runs");
  {
    // Three bits each: a group cut to its first byte holds two values, and two bits of none.
    file_spec f = indices(std::string("\x03\x03\xC0", 3));
    // Header 3 promises eight indices of three bits, but a single byte follows. In C0 the low six
    // bits are the indices 0 and 0, and the two set bits at the top are the rest. Both counts are
    // raised to match.
    f.num_rows = 2;
    f.columns[0].pages[1].num_values = 2;
    add("the bits of no value in a bit-packed run cut short", f, unjudged + "padding that is not zero");
  }
  const element flag{.name = "b", .type = kBoolean, .rep = kRequired};
  // A plain boolean takes one bit. The lowest bit of S is 1, the value true, and the higher ones
  // are padding that is not zero.
  add("padding of plain booleans", one_value(flag, {.num_values = 1, .body = "S"}), unjudged + "padding that is not zero");
  // The stated length 2 covers just the run 02 01. The text stands behind that section, hence the
  // error about the page's values and not the one about the runs.
  add("bytes after RLE booleans", one_value(flag, {.num_values = 1, .encoding = 3, .body = le32(2) + "\x02\x01S-after"}),
      unjudged + "bytes after a page's values");
  const element n32 = int_leaf("n", kRequired);
  const std::string no_widths(4, '\0');
  auto deltas = [&n32](std::string bytes) { return one_value(n32, {.num_values = 1, .encoding = 5, .body = std::move(bytes)}); };
  auto two = [&n32](std::string bytes) {  // the values 1 and 2
    file_spec f = one_value(n32, {.num_values = 2, .encoding = 5, .body = std::move(bytes)});
    f.num_rows = 2;
    return f;
  };
  // The block states the minimum delta 1 as zigzag 2 and four widths of 0. The value 1 plus 1
  // gives 2 with no packed bits, so the page ends there and the text is left over.
  add("bytes after delta-packed values", two(delta_packed(2, 2, "\x02" + no_widths) + "S-after"),
      unjudged + "bytes after a page's values");
  // Two values need one delta, which lies in the first miniblock. The three other widths describe
  // nothing and are ignored in decoding.
  add("the widths of miniblocks of no values", two(delta_packed(2, 2, std::string("\x02\x00SSS", 5))),
      unjudged + "the bit width of a miniblock of no values");
  // Minimum 0, width 1 and the packed bit 1 give the delta 1. The value is right, but with a
  // single delta the minimum should have been 1 and the width 0; the same values in another form
  // could carry bits.
  add("a minimum delta below a block's deltas", two(delta_packed(2, 2, std::string("\x00\x01\x00\x00\x00\x01\x00\x00\x00", 9))),
      unjudged + "a minimum delta below a block's deltas");
  // The delta equals the minimum, so there is nothing to pack and width 0 would do. Width 8 makes
  // room for 32 bytes, one for each value of the miniblock.
  add("a miniblock wider than its values", two(delta_packed(2, 2, std::string("\x02\x08\x00\x00\x00", 5) + std::string(32, '\0'))),
      unjudged + "a miniblock wider than its values");
  {
    // The values 1, 3 and 4: deltas 2 and 1, packed 1 and 0 in one bit each.
    file_spec f = one_value(n32, {.num_values = 3, .encoding = 5,
                                  .body = delta_packed(3, 2, std::string("\x02\x01\x00\x00\x00\x01S-p", 9))});
    f.num_rows = 3;
    // The low two bits of the first packed byte hold the deltas. The miniblock is four bytes long
    // for 32 values, and the last three here are text.
    add("padding of a miniblock", f, unjudged + "padding that is not zero");
  }
  // Zigzag 2^41 + 2 stands for 2^40 + 1. Cut to 32 bits this is 1, a normal value, and the bit
  // above vanishes in the row.
  add("bits above a 32-bit first value", deltas(delta_packed(1, (std::uint64_t{1} << 41) + 2, "")),
      unjudged + "bits above a 32-bit value");
  {
    element optional_n = int_leaf("n", kOptional);
    // Definition level 0 makes the one row a null, so the packed count is 0. The header still has
    // a place for a first value, which here is not zero.
    file_spec f = one_value(optional_n, {.num_values = 1, .encoding = 5, .body = v1_levels({0}) + delta_packed(0, 0x53, "")});
    add("a first value of no values", f, unjudged + "a first value of no values");
  }
  {
    file_spec f = text_file({"a"});
    // One packed length, 1, then the byte "a". The next shape has two packed lists, a shared
    // prefix of 0 and a suffix length of 1, before the same byte.
    f.columns[0].pages[0] = {.num_values = 1, .encoding = 6, .body = delta_packed(1, 2, "") + "aS-after"};
    add("bytes after delta-length values", f, unjudged + "bytes after a page's values");
    f.columns[0].pages[0] = {.num_values = 1, .encoding = 7, .body = delta_packed(1, 0, "") + delta_packed(1, 2, "") + "aS-after"};
    add("bytes after delta byte arrays", f, unjudged + "bytes after a page's values");
  }
  {
    file_spec f = one_value(n32, {.num_values = 1, .body = plain_i32({1})});
    f.columns[0].more_meta = [](thrift_writer& w) {
      w.begin(12);
      // Four bytes, the right width for the column, so the check on width passes and the
      // comparison with the value 1 has to catch it. The other bound is the true one.
      w.binary(5, "S-st");
      w.binary(6, le32(1));
      w.end();
    };
    add("a number's statistic that is none of its values", f, unjudged + "a statistic that is none of its column's values");
    // Cleared so that the column index is the one fault left; otherwise the statistic above would
    // stop the walk first with the same message.
    f.columns[0].more_meta = {};
    f.columns[0].column_index = column_index_of(le32(1), "S-ci");
    add("a number's page bound that is none of its values", f, unjudged + "a statistic that is none of its column's values");
  }
  add("byte streams longer than their values",
      one_value({.name = "f", .type = 4, .rep = kRequired}, {.num_values = 1, .encoding = 9, .body = "\x01S\x02S\x03S\x04S"}),
      unjudged + "bytes after a page's values");

  // Bloom filters: the bitset is the one the chunk's values make.
  auto bloom = [](std::string filter, const std::vector<std::string>& entries = {}) {
    file_spec f = text_file({"a"});
    // With entries given, the page of the plain value is replaced by a dictionary and one row that
    // uses its first entry.
    if (!entries.empty()) f.columns[0].pages = dictionary_pages(entries, 1);
    f.columns[0].bloom_filter = std::move(filter);
    return f;
  };
  std::string text_bits = "S-bloom api_key=S-bloom-secret";
  // Padded to one whole block, so length and header are sound and only the comparison with the
  // column's own bitset can fail.
  text_bits.resize(kBloomBlockBytes, ' ');
  add("a bitset that holds a text", bloom(bloom_filter_of(32, text_bits)),
      unjudged + "a bloom filter that its column's values do not make");
  // The row uses "a" while the dictionary also holds "b". The walk builds its bitset from the
  // entries, so a filter of the used value alone does not match.
  add("a bitset without a dictionary entry that no row uses", bloom(bloom_filter_of(32, bitset_of({"a"})), {"a", "b"}),
      unjudged + "a bloom filter that its column's values do not make");
  add("a bitset of no whole block", bloom(bloom_filter_of(16, std::string(16, '\0'))),
      unjudged + "a bloom filter of no whole block");
  return rows;
}

TEST(ParquetWalk, FailsOnEveryBitThatNoValueAccountsFor) {
  for (const auto& [what, shape] : hiding_places()) {
    const std::string file = build_file(shape.first);
    EXPECT_EQ(error_of(file), shape.second) << what;
    // The counterpart of the check above: the row reader must accept the same file. It shows that
    // these bytes pass unseen when only rows are read, and that the walk's strictness has not
    // spread to the reader.
    EXPECT_EQ(rows_of(file).at(0).rfind("error: ", 0), std::string::npos) << what << ": " << rows_of(file).at(0);
  }
}

// Each shape above, written as writers write it, walks whole.
TEST(ParquetWalk, WalksTheSameShapesWrittenWhole) {
  const std::string body = plain_bytes({"a"});
  std::vector<std::pair<const char*, file_spec>> shapes;
  for (int codec : {1, 2, 6}) {
    file_spec f = text_file({"a"});
    f.columns[0].codec = codec;
    shapes.push_back({"one member or frame", f});
  }
  {
    file_spec f = text_file({"a"});
    f.columns[0].codec = 2;
    // The value's bytes are split after the second, inside its length prefix. Neither member is of
    // use alone, so this passes only when their outputs are joined before decoding.
    f.columns[0].pages[0].stored = gzip_of(body.substr(0, 2)) + gzip_of(body.substr(2));
    shapes.push_back({"two gzip members", f});
    f.columns[0].codec = 6;
    f.columns[0].pages[0].stored = zstd_streamed(body.substr(0, 2)) + zstd_of(body.substr(2));
    shapes.push_back({"two zstd frames, one with a window", f});
  }
  {
    file_spec f = text_file({"a"});
    f.schema[1].rep = kOptional;
    // The same group as in the shape with S, but 01 has its one level in the lowest bit and zeros
    // above.
    f.columns[0].pages[0].body = le32(2) + "\x03\x01" + body;
    shapes.push_back({"a bit-packed run padded with zeros", f});
  }
  {
    file_spec f = one_value(int_leaf("n", kRequired),
                            {.num_values = 3, .encoding = 5,
                             .body = delta_packed(3, 2, std::string("\x02\x01\x00\x00\x00\x01\x00\x00\x00", 9))});
    f.num_rows = 3;
    shapes.push_back({"delta-packed values", f});
  }
  {
    file_spec f = text_file({"a"});
    f.columns[0].pages = dictionary_pages({"a", "b"}, 1);
    // Made from both entries, though the row uses only the first. This is the form the walk
    // demands of a chunk with a dictionary.
    f.columns[0].bloom_filter = bloom_filter_of(32, bitset_of({"a", "b"}));
    shapes.push_back({"a bloom filter of the dictionary", f});
  }
  {
    // A float's zero of either sign bounds its values, as writers state +0 by -0 from below.
    file_spec f = one_value({.name = "f", .type = 4, .rep = kRequired}, {.num_values = 1, .body = le32(0)});
    f.columns[0].more_meta = [](thrift_writer& w) {
      w.begin(12);
      w.binary(5, le32(0));
      // The bits 80000000 are the float -0, whose bytes differ from those of +0. A comparison byte
      // by byte would refuse this bound, so zeros have to be compared as equal numbers.
      w.binary(6, le32(0x80000000u));
      w.end();
    };
    shapes.push_back({"statistics of a zero", f});
  }
  {
    // Geospatial statistics where they belong: numbers of a geometry column.
    file_spec f = one_value(geometry_leaf(), {.num_values = 1, .body = plain_bytes({"g"})});
    // A text fills the box, and it passes: in a geometry column these eight fields are numbers and
    // any bits are a double. The same structure on a text column fails in the test of parts that
    // cannot be judged.
    f.columns[0].more_meta = geospatial_statistics(R"({"apikey":"S-bounding-box-of-a-geometry-is-numbers-only--"})", 1001);
    shapes.push_back({"geospatial statistics of a geometry column", f});
  }
  for (const auto& [what, f] : shapes) EXPECT_EQ(error_of(build_file(f)), "no error") << what;
}

// The hashes of the bloom filters: xxHash64 with seed 0, as its reference
// implementation gives them.
TEST(ParquetBloom, HashesAsXxHash64) {
  // The lengths reach the separate paths of the hash: 0, 1 and 3 bytes stay below its 32-byte
  // stripe, 39 bytes fill one with a rest of seven, and 100 fill three with a rest of four.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>(i));
  EXPECT_EQ(xxhash64(""), 0xef46db3751d8e999ULL);
  EXPECT_EQ(xxhash64("a"), 0xd24ec4f1a98c6e5bULL);
  EXPECT_EQ(xxhash64("abc"), 0x44bc2cf5ad770999ULL);
  EXPECT_EQ(xxhash64("Nobody inspects the spammish repetition"), 0xfbcea83c8a378bf1ULL);
  EXPECT_EQ(xxhash64(hundred), 0x6ac1e58032166597ULL);
}

// A bloom filter of an independent writer, its bitset changed by one bit.
TEST(ParquetWalk, FailsOnABloomFilterOfAWriterChangedByOneBit) {
  std::string bytes = fixture("series_v2.parquet");
  // The footer is read just to find the filter. Nothing but a byte of the filter is changed, so
  // the offsets stay valid.
  const std::size_t footer = *footer_start_of(bytes);
  const file_metadata md = *read_footer(bytes, footer);
  const column_meta& meta = *md.row_groups[0].columns[1].meta;
  ASSERT_TRUE(meta.bloom_filter_offset && meta.bloom_filter_length);
  // The stated length takes in the filter's header, so offset plus length less one is the last
  // byte of the bitset. Flipping a bit there leaves the header readable.
  const auto last = static_cast<std::size_t>(*meta.bloom_filter_offset + *meta.bloom_filter_length - 1);
  bytes[last] = static_cast<char>(bytes[last] ^ 0x40);
  EXPECT_EQ(error_of(bytes), "parquet_unjudged_part:a bloom filter that its column's values do not make");
}

// The rows read as they always have: the walk sees what the rows drop.
TEST(ParquetWalk, TheRowsStayAsTheyAre) {
  // The rows keep the last of two pairs with the same key, so the first value disappears without a
  // trace. The same file makes the walk fail with a map key that repeats.
  EXPECT_EQ(rows_of(build_file(map_file({{"proxy", "http://u:pw@s.test"}, {"proxy", "[redacted]"}}))),
            std::vector<std::string>{R"({"m":{"proxy":"[redacted]"}})"});
  file_spec f = text_file({"a"});
  // Four additions at once: a key without a value, a chunk's pair, bytes before the pages and
  // bytes after the values. None of them may change the row or make the reader fail.
  f.key_values = {{"api_key", std::nullopt}};
  f.columns[0].key_values = {{"chunk.note", "S"}};
  f.before_pages = "S-gap";
  f.columns[0].pages[0].body += "S-after-values";
  EXPECT_EQ(rows_of(build_file(f)), std::vector<std::string>{R"({"s":"a"})"});
}

TEST(ArrowSchema, GivesEveryNameAndPairAndTimeZone) {
  std::vector<std::string> items;
  const auto collect = [&items](const parquet_carried& c) {
    items.push_back(std::string(c.name.value_or("")) + (c.text ? "=" + std::string(*c.text) : ""));
  };
  ASSERT_TRUE(walk_arrow_schema(schema_message({.type = 10}), collect));
  // An exact list, which fixes the order: a field's time zone, its name, its pairs, then the pairs
  // of the schema and those of the message.
  EXPECT_EQ(items, (std::vector<std::string>{"=S-zone", "price", "api_key=S-fb-key", "s=S-schema-pair",
                                             "m=S-message-pair"}));
}

TEST(ArrowSchema, FailsOnWhatItCannotRead) {
  const std::string prefix = "parquet_unjudged_part:ARROW:schema (";
  const std::string undefined = prefix + "a value of no defined meaning)";
  std::string truncated = schema_message({});
  // Eight characters are two whole Base64 groups, or six bytes. The text still decodes, so the
  // failure comes from the message inside and not from the Base64.
  truncated.resize(truncated.size() - 8);
  // A field whose children are one child twice, each level again: a walk of
  // each path would meet 2^40 tables.
  flat_builder shared;
  {
    // The sizes given to table are those of its slots, with 0 for a slot left out, and the result
    // says where each slot lies. The message comes first, the root offset at 0 points to it, and
    // its header slot is tied to the schema made next.
    const auto m = shared.table({2, 1, 4, 0, 0});
    shared.set(0, shared.last(), 4);
    shared.set(m[1], 1, 1);
    const auto s = shared.table({0, 4});
    shared.point(m[2], shared.last());
    auto children = shared.offsets(1);
    shared.point(s[1], children.first);
    for (int level = 0; level < 40; ++level) {
      const auto f = shared.table({0, 0, 1, 4, 0, 4, 0});
      // Both slots of the list above are pointed at the one table just made. This has to come
      // before the type table is added, since last() would then name that one instead.
      for (std::size_t e : children.second) shared.point(e, shared.last());
      shared.set(f[2], 13, 1);  // Struct_
      shared.table({});
      shared.point(f[3], shared.last());
      // A list of two slots for the next level. Forty levels add a few tables each, while the
      // number of paths doubles every time.
      children = shared.offsets(2);
      shared.point(f[5], children.first);
    }
    const auto f = shared.table({0, 0, 1, 4});
    // Closes the chain with a field that has no children, so that the message is complete and the
    // sharing remains as its fault.
    for (std::size_t e : children.second) shared.point(e, shared.last());
    shared.set(f[2], 6, 1);
    shared.table({});
    shared.point(f[3], shared.last());
  }
  // Several faults stand beside a near neighbour that is accepted: zeros where stray text fails,
  // features up to 2 where 3 fails, type ids up to 127 where 128 fails. The pairs show where the
  // limit lies and that the check is not simply refusing the shape.
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"not Base64", "ab!d", prefix + "not Base64)"},
      {"Base64 with bits left over", "AB==", prefix + "not Base64)"},
      {"a message cut short", truncated, prefix + "no message)"},
      {"a record batch", schema_message({.header = 3}), prefix + "a message that is not a schema)"},
      {"a message with a body", schema_message({.body = 16}), prefix + "a message with a body)"},
      {"a type it does not know", schema_message({.type = 27}), prefix + "a type it does not know)"},
      {"a Field slot it does not know", schema_message({.unknown_slot = true}),
       prefix + "a table field it does not know)"},
      {"a string past the bytes", schema_message({.string_too_long = true}), prefix + "a string out of bounds)"},
      {"bytes no structure holds", schema_message({.stray = "S-stray"}),
       prefix + "bytes that no part accounts for)"},
      {"padding is zero", schema_message({.stray = std::string(8, '\0')}), "no error"},
      {"tables shared along every path", shared.message(), prefix + "tables that repeat)"},
      {"a string that two offsets name", schema_message({.shared_name = true}), prefix + "strings that repeat)"},
      // A table's bytes past its fields are read by no one.
      {"bytes inside a table past its fields", schema_message({.inside_field = "S-in"}),
       prefix + "bytes that no part accounts for)"},
      {"zeros inside a table past its fields", schema_message({.inside_field = std::string(4, '\0')}), "no error"},
      // A type table of no fields holds none.
      {"a slot of a Utf8 type", schema_message({.type_slot = true}), prefix + "a table field it does not know)"},
      // Every enum and code within the values the format defines.
      {"a metadata version past V5", schema_message({.version = 5}), undefined},
      {"a nullable flag of no boolean", schema_message({.nullable = 2}), undefined},
      {"an endianness past big", schema_message({.endianness = 2}), undefined},
      {"a time unit past nanoseconds", schema_message({.type = 10, .time_unit = 4}), undefined},
      {"a feature the format does not define", schema_message({.features = {1, 3}}), undefined},
      {"features that are bytes", schema_message({.features = as_scalars("S-features-bytes", 8)}), undefined},
      {"features the format defines", schema_message({.features = {0, 1, 2}}), "no error"},
      {"a union's type id past 127", schema_message({.type = 14, .type_ids = {0, 128}}), undefined},
      {"a union's type ids", schema_message({.type = 14, .type_ids = {0, 5, 127}}), "no error"},
  };
  for (const auto& c : cases) {
    std::uint64_t structures = 0;
    const Status s = walk_arrow_schema(c.text, [](const parquet_carried&) {}, &structures);
    EXPECT_EQ(s ? "no error" : s.error(), c.error) << c.what;
    // Each structure is read once: no more of them than four bytes each allow.
    EXPECT_LE(structures, c.text.size() * 3 / 4 / 4) << c.what;
  }
}

// A file that holds its Arrow schema in its footer, as Arrow-based writers do.
TEST(ParquetWalk, DecodesTheArrowSchemaOfTheFooter) {
  file_spec f = text_file({"a"});
  f.key_values = {{std::string(kArrowSchemaKey), schema_message({})}};
  // The two names lie at different depths, one in a field's pairs and one in the message's, so the
  // whole message was walked and not just its first table.
  const std::vector<std::string> items = carried_of(build_file(f));
  EXPECT_TRUE(holds(items, "api_key=S-fb-key"));
  EXPECT_TRUE(holds(items, "m=S-message-pair"));
  // A fault inside the schema has to fail the walk of the whole file, with the schema's reason
  // carried in the error.
  f.key_values = {{std::string(kArrowSchemaKey), schema_message({.unknown_slot = true})}};
  EXPECT_EQ(error_of(build_file(f)), "parquet_unjudged_part:ARROW:schema (a table field it does not know)");
}

}  // namespace
}  // namespace varnoke::parquet::testing
