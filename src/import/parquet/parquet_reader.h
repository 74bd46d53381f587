// Reads a whole Parquet file held in memory into row objects: one json_object per
// row, column name to value. Bounded by the import budgets; never opens another
// file. Thread-safe (no state).
#pragma once

#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

Result<json_array> read_parquet_rows(std::string_view bytes);

}  // namespace varnoke
