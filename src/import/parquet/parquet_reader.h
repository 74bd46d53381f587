// Reads a whole Parquet file held in memory into row objects: one json_object per
// row, top-level column name to value, by the import's value table. Applies the
// import budgets in order (stated row count, stated uncompressed size) before any
// row is read, and bounds all decoding by the bytes actually present. Never opens
// another file. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

struct parquet_limits {
  // Rows the footer may state ("row_budget_exceeded" above it).
  std::uint64_t max_rows = 100'000;
  // Uncompressed bytes the row groups may state, and the most that is actually
  // decompressed ("parquet_uncompressed_budget_exceeded" above it).
  std::uint64_t max_uncompressed_bytes = 104'857'600;
  // Level entries and dictionary entries decoded over the whole file: a run-length
  // encoded page can state millions of values in a few bytes.
  std::uint64_t max_values = 1u << 25;
  // Bytes of text the decoded values may hold (dictionary strings are copied per row).
  std::uint64_t max_value_bytes = 256u << 20;
};

Result<json_array> read_parquet_rows(std::string_view bytes);
Result<json_array> read_parquet_rows(std::string_view bytes, const parquet_limits& limits);

// One pair of the footer's key/value metadata (FileMetaData.key_value_metadata)
// as the file holds it: keys may repeat, a value may be absent, neither need
// be UTF-8.
struct parquet_key_value {
  std::string key;
  std::optional<std::string> value;
};

// Every pair in file order; fails as read_parquet_rows does on a file whose
// footer does not read.
Result<std::vector<parquet_key_value>> read_parquet_key_values(std::string_view bytes);

}  // namespace varnoke
