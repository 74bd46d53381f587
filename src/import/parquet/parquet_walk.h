// A walk over every name and text that a Parquet file carries, in any part
// of it, for a caller that must judge all of them (the export deciding
// whether an original may leave the workspace). Reads the bytes in memory
// only, bounded as the row reader is. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "import/parquet/parquet_reader.h"

namespace varnoke {

// What the rows hold under a name that the walk gives alone: the key rules
// exempt some flags by the type of their value.
enum class parquet_value_type { other, boolean, number };

// One thing the file carries: a name with the text it names (a key/value
// pair, a value of a column), a name alone (a schema element, an Arrow
// field, a key without its value), or a text alone (the writer's name, a
// time zone). Views are valid only during the call.
struct parquet_carried {
  std::optional<std::string_view> name{};
  std::optional<std::string_view> text{};
  // Of a name alone: what the rows would hold under it.
  parquet_value_type value_type = parquet_value_type::other;
};
using parquet_carried_visitor = std::function<void(const parquet_carried& carried)>;

// What one walk read, for tests of its bounds: the parts of the file it
// decoded (each column chunk's pages, page index and bloom filter, each
// structure of an ARROW:schema value) and the bytes before the footer that
// those parts took. A part that two references name is read once at most.
struct parquet_walk_work {
  std::uint64_t parts = 0;
  std::uint64_t data_bytes = 0;
};

// Calls `visit` for each name and text in the file: a text as it stands (a
// byte array's bytes, UTF-8 or not), a map key as a name. Fails when some
// part of the file cannot be judged, so the caller must treat it as unknown.
// The limits are the row reader's (its import budgets unless given).
Status walk_parquet_carried(std::string_view bytes, const parquet_carried_visitor& visit);
Status walk_parquet_carried(std::string_view bytes, const parquet_limits& limits,
                            const parquet_carried_visitor& visit, parquet_walk_work* work = nullptr);

}  // namespace varnoke
