// The Arrow schema that Arrow-based writers keep in a Parquet file's footer
// under "ARROW:schema": the Base64 of an Arrow IPC message (an optional
// 0xFFFFFFFF continuation, its length, then a Message flatbuffer whose header
// is a Schema). Read by a small bounded flatbuffer reader: every offset is
// checked against the bytes, and a table field or a type it does not know, a
// value of an enum or a code that has no meaning, a table, vector or string
// that two offsets name, or a byte that nothing read (a table's own bytes
// included) and that is not zero, fails. Internal to the reader.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "import/parquet/parquet_walk.h"

namespace varnoke::parquet {

inline constexpr std::string_view kArrowSchemaKey = "ARROW:schema";

// Calls `visit` for every name and text the schema holds: each field's name
// (children too), every key/value pair of the message, the schema and its
// fields, and each timestamp's time zone; `structures_read`, when given, gets
// how many tables, vectors, strings and vtables it read.
Status walk_arrow_schema(std::string_view base64_text, const parquet_carried_visitor& visit,
                         std::uint64_t* structures_read = nullptr);

}  // namespace varnoke::parquet
