// The parts of the Parquet footer and page headers that the reader uses,
// decoded from the Thrift compact protocol, and those that a walk over every
// name and text of a file needs besides (statistics, key/value pairs of the
// column chunks, where the page indexes and bloom filters are). Parts the
// format does not define (see parquet_shapes.h) are skipped, and the first
// such part is recorded; a structurally broken footer fails with
// "parquet_invalid_metadata".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace varnoke::parquet {

enum class physical_type : std::int32_t {
  boolean = 0,
  int32 = 1,
  int64 = 2,
  int96 = 3,
  float32 = 4,
  float64 = 5,
  byte_array = 6,
  fixed_len_byte_array = 7,
};

enum class repetition : std::int32_t { required = 0, optional = 1, repeated = 2 };

// Legacy converted types (the subset the reader distinguishes).
namespace converted {
constexpr int kUtf8 = 0, kMap = 1, kMapKeyValue = 2, kList = 3, kEnum = 4, kDecimal = 5,
              kDate = 6, kTimeMillis = 7, kTimeMicros = 8, kTimestampMillis = 9,
              kTimestampMicros = 10, kUint8 = 11, kUint16 = 12, kUint32 = 13, kUint64 = 14,
              kInt8 = 15, kInt16 = 16, kInt32 = 17, kInt64 = 18, kJson = 19, kBson = 20,
              kInterval = 21;
}

// The LogicalType union: which member was set, with its parameters.
enum class logical_kind {
  none, string, map, list, enumeration, decimal, date, time, timestamp, integer,
  unknown_null, json, bson, uuid, float16, other
};
enum class time_unit { millis, micros, nanos, unknown };

struct logical_type {
  logical_kind kind = logical_kind::none;
  int scale = 0, precision = 0;            // decimal
  time_unit unit = time_unit::unknown;     // time, timestamp
  int bit_width = 0;                       // integer
  bool is_signed = true;                   // integer
  int member_id = 0;                       // the union member's field id
  std::optional<std::string> crs;          // geometry, geography
};

struct schema_element {
  std::optional<physical_type> type;
  std::int32_t type_length = 0;
  std::optional<repetition> repetition_type;
  std::string name;
  std::int32_t num_children = 0;
  std::optional<int> converted_type;
  std::int32_t scale = 0, precision = 0;
  bool has_scale = false, has_precision = false;
  logical_type logical;
};

// Statistics of a column chunk or a page, as the file holds them (plain
// encoded values, byte arrays without their length).
struct statistics {
  std::optional<std::string> max, min, max_value, min_value;
};

// One key/value pair, as the file holds it: keys may repeat.
struct key_value {
  std::string key;
  std::optional<std::string> value;
};

struct column_meta {
  std::int32_t type = -1;
  std::vector<std::string> path;
  std::int32_t codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_uncompressed_size = 0;
  std::int64_t total_compressed_size = 0;
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> dictionary_page_offset;
  // The fields below only a walk over every part uses; integers as written.
  std::optional<std::int64_t> index_page_offset;
  std::vector<key_value> key_value_metadata;
  std::optional<statistics> stats;
  std::optional<std::int64_t> bloom_filter_offset, bloom_filter_length;
  bool has_geospatial_statistics = false;
};

struct column_chunk {
  bool has_file_path = false;
  bool encrypted = false;
  std::optional<column_meta> meta;
  std::optional<std::int64_t> offset_index_offset, offset_index_length;
  std::optional<std::int64_t> column_index_offset, column_index_length;
};

struct row_group {
  std::vector<column_chunk> columns;
  std::int64_t total_byte_size = 0;
  std::int64_t num_rows = 0;
};

struct file_metadata {
  std::vector<schema_element> schema;
  std::int64_t num_rows = 0;
  std::vector<row_group> row_groups;
  std::vector<key_value> key_value_metadata;  // in file order; keys may repeat
  bool encrypted = false;  // an encryption_algorithm is present
  bool signing_key = false;  // a footer_signing_key_metadata is present
  std::optional<std::string> created_by;
  // The first part that the format does not define (a field id it does not
  // know, a type it does not give that field, a field given twice, a union
  // without exactly one member, bytes after the structure), or empty.
  std::string unknown_part;
};

enum class page_type : std::int32_t { data = 0, index = 1, dictionary = 2, data_v2 = 3 };

struct page_header {
  std::int32_t type = -1;
  std::int32_t uncompressed_size = 0;
  std::int32_t compressed_size = 0;
  // DATA_PAGE, DATA_PAGE_V2, DICTIONARY_PAGE
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
  std::int32_t def_encoding = 3;  // RLE
  std::int32_t rep_encoding = 3;
  // DATA_PAGE_V2 only
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t def_length = 0;
  std::int32_t rep_length = 0;
  bool is_compressed = true;
  bool has_body = false;  // the header for its type was present
  std::optional<statistics> stats;
  std::string unknown_part;  // as in file_metadata; also a header of another page type
};

// The page index of a column chunk: bounds of each page's values.
struct column_index {
  std::vector<std::string> min_values, max_values;
  std::string unknown_part;
};

struct bloom_filter_header {
  std::int32_t num_bytes = -1;
  std::string unknown_part;
};

Result<file_metadata> decode_file_metadata(std::string_view bytes);
// Decodes one page header at the start of `bytes`; `header_size` gets its length.
Result<page_header> decode_page_header(std::string_view bytes, std::size_t& header_size);
// These decode a structure that fills `bytes` (bytes after it are an unknown part).
Result<column_index> decode_column_index(std::string_view bytes);
// The offset index holds no name or text: only the first unknown part, or empty.
Result<std::string> decode_offset_index(std::string_view bytes);
// A bloom filter's header at the start of `bytes`; its bitset follows it.
Result<bloom_filter_header> decode_bloom_filter_header(std::string_view bytes, std::size_t& header_size);

}  // namespace varnoke::parquet
