// Tokenized equity quotes (module "xstocks"): the token price per underlying
// share, given only while the issuer's multiplier is known to be in force. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_value.h"

namespace varnoke::analysis {

// True when t >= effective_at and the record's `multiplier_valid_until_ms` is
// an integer greater than t: the window [effective_at, valid_until).
bool multiplier_window_known(const json_value& record, std::int64_t effective_at, std::int64_t t);

// One row per usable "equity_quote" in input order, its events, then the note.
void evaluate_equity_quotes(const json_array& rows, json_array& results, std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
