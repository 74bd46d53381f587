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
// The same text appended to `out`, from members already looked up: the row's
// "stream_id" and the "provider", "source_type" and "stream" of its
// "_provenance" (null values where absent).
void append_row_provenance(std::string& out, const json_value& stream_id, const json_value& provider,
                           const json_value& source_type, const json_value& stream);

// "ts_ms" when it is a JSON integer within the signed 64-bit range, else
// "source_time_ms" under the same rule, else none.
std::optional<std::int64_t> row_timestamp_ms(const json_value& row);
// The same from the row's "ts_ms" and "source_time_ms" values.
std::optional<std::int64_t> row_timestamp_ms(const json_value& ts_ms, const json_value& source_time_ms);

// Stable ascending order by row time; rows without a time come first.
void sort_rows_by_time(json_array& rows);
void sort_rows_by_time(std::vector<const json_value*>& rows);

}  // namespace varnoke::analysis
