// Reads one column chunk of one row group: its pages (dictionary, DATA_PAGE v1
// and v2), their levels and their values converted to JSON. Internal to the reader.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "import/parquet/parquet_metadata.h"
#include "import/parquet/parquet_reader.h"
#include "import/parquet/parquet_schema.h"

namespace varnoke::parquet {

// What the whole file has used of its limits so far.
struct read_budget {
  const parquet_limits& limits;
  std::uint64_t uncompressed = 0;
  std::uint64_t values = 0;
  std::uint64_t value_bytes = 0;

  Status take_uncompressed(std::uint64_t n);
  Status take_values(std::uint64_t n);
  Status take_value_bytes(std::uint64_t n);
};

struct leaf_data {
  std::vector<std::uint8_t> def, rep;  // one entry per level position
  std::vector<json_value> values;      // one per entry whose def is the leaf's maximum
};

// What a reader that must see every part of a chunk gets besides its leaf
// data: each page header as the file holds it, the dictionary's entries,
// whether or not a value uses them, and, when it asks, the hash of each value
// and dictionary entry as its bloom filter holds them.
struct chunk_parts {
  bool hash_values = false;
  std::vector<page_header> headers;
  std::vector<json_value> dictionary;
  std::vector<std::uint64_t> hashes;
};

// Where a chunk's pages lie in the file before its footer: from its first
// page (the dictionary's, when it comes first) for its stated compressed size.
struct chunk_extent {
  std::size_t begin = 0, size = 0;
};
Result<chunk_extent> chunk_extent_of(std::size_t file_data_size, const column_meta& meta);

// `file_data` is the file before its footer; offsets in `meta` are absolute.
// With `parts`, every page of the chunk's stated bytes is read, and they must
// hold pages from end to end, and every page's levels and values its bytes to
// the end, each bit accounted for (see exact_values); without, pages are read
// until the chunk's values are.
Result<leaf_data> read_column_chunk(std::string_view file_data, const column_meta& meta,
                                    const schema_node& leaf, read_budget& budget,
                                    chunk_parts* parts = nullptr);

}  // namespace varnoke::parquet
