// Where an analysis row came from and when it happened. A row is a normalized
// record carrying the run's "_provenance" object. Pure functions; never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_value.h"

namespace varnoke::analysis {

// Compact JSON text of [provider, source_type, stream]: provider and source_type
// copied from "_provenance" (null when absent); stream is the row's own text
// "stream_id", else the text "_provenance"."stream", else "unscoped".
std::string read_row_provenance(const json_value& row);

// "ts_ms" when it is a JSON integer within the signed 64-bit range, else
// "source_time_ms" under the same rule, else none.
std::optional<std::int64_t> row_timestamp_ms(const json_value& row);

// Stable ascending order by row time; rows without a time come first.
void sort_rows_by_time(json_array& rows);
void sort_rows_by_time(std::vector<const json_value*>& rows);

}  // namespace varnoke::analysis
