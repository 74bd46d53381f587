/*
 * Checks the origin text, the choice of timestamp and the two sorts on small JSON literals. The
 * first two tests are tables of input and expected value, heavy on absent members and wrong types,
 * since the functions must answer those with defaults instead of failing.
 */
#include "analysis/row_provenance.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::J;

// An empty stream_id is still text and is kept, while the number 7 gives way to the provenance
// stream. Provenance that is text or an array counts as absent, and nested objects come out with
// their keys sorted.
TEST(ReadRowProvenance, StreamProviderAndSourceType) {
  struct {
    const char* row;
    const char* expected;
  } cases[] = {
      {"{}", R"([null,null,"unscoped"])"},
      {"[1]", R"([null,null,"unscoped"])"},
      {R"({"_provenance":{"provider":"poly","source_type":"book","stream":"s1"}})", R"(["poly","book","s1"])"},
      {R"({"stream_id":"f9","_provenance":{"provider":"poly","source_type":"book","stream":"s1"}})",
       R"(["poly","book","f9"])"},
      {R"({"stream_id":7,"_provenance":{"stream":"s1"}})", R"([null,null,"s1"])"},
      {R"({"stream_id":"","_provenance":{"stream":"s1"}})", R"([null,null,""])"},
      {R"({"_provenance":{"provider":5,"source_type":{"b":1,"a":[2]}}})", R"([5,{"a":[2],"b":1},"unscoped"])"},
      {R"({"_provenance":"text"})", R"([null,null,"unscoped"])"},
      {R"({"_provenance":["x"],"stream_id":"q\"t"})", R"([null,null,"q\"t"])"},
      {R"({"_provenance":{"stream":5}})", R"([null,null,"unscoped"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_row_provenance(J(c.row)), c.expected) << c.row;
}

// 5E3 and 5000.0 equal an integer in value but are not written as one, so they are passed over.
// The signed 64-bit limits are accepted, and one step beyond either is not.
TEST(RowTimestampMs, IntegersOnlyWithFallback) {
  struct {
    const char* row;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {R"({"ts_ms":5000,"source_time_ms":4000})", 5000},
      {R"({"ts_ms":"5000","source_time_ms":4000})", 4000},
      {R"({"ts_ms":5E3,"source_time_ms":4000})", 4000},
      {R"({"ts_ms":5000.0})", std::nullopt},
      {R"({"ts_ms":-5,"source_time_ms":4000})", -5},
      {R"({"ts_ms":9223372036854775808,"source_time_ms":1})", 1},
      {R"({"ts_ms":9223372036854775807})", INT64_MAX},
      {R"({"ts_ms":-9223372036854775808})", INT64_MIN},
      {R"({"source_time_ms":-9223372036854775809})", std::nullopt},
      {"{}", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(row_timestamp_ms(J(c.row)), c.expected) << c.row;
}

// Untimed rows 2 and 4 lead, then come times -1, 3, 5 and 5; rows 1 and 5 share a time and keep
// their input order, which gives 246315.
TEST(SortRowsByTime, StableWithUntimedRowsFirst) {
  json_array rows = testing::rows_of(
      R"([{"ts_ms":5,"n":1},{"n":2},{"ts_ms":3,"n":3},{"n":4},{"ts_ms":5,"n":5},{"ts_ms":-1,"n":6}])");
  // The pointers need rows that stay in place, and sorting by value moves them, so the second sort
  // works on this copy.
  const json_array unsorted = rows;
  std::vector<const json_value*> pointers;
  for (const auto& row : unsorted) pointers.push_back(&row);
  sort_rows_by_time(rows);
  std::string order;
  for (const auto& row : rows) order += row["n"].number_text();
  EXPECT_EQ(order, "246315");
  sort_rows_by_time(pointers);
  order.clear();
  for (const auto* row : pointers) order += (*row)["n"].number_text();
  EXPECT_EQ(order, "246315");
}

}  // namespace
}  // namespace varnoke::analysis
