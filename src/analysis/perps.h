// Perpetuals funding and basis (module "perps"): the mark/reference basis of
// every perpetual quote, and funding series compared between venues over
// their common timestamps. Never forecasts funding. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis {

// Funding rates of one identity by row time.
using funding_series = std::map<std::int64_t, decimal>;

// For each time of `a` (ascending) that `b` also holds, a's rate minus b's;
// none for a difference that does not fit.
std::vector<std::optional<decimal>> funding_rate_differences(const funding_series& a, const funding_series& b);

// Basis rows in input order, then venue pair rows, then the note.
void evaluate_funding_and_basis(const json_array& rows, const decimal& size, json_array& results,
                                std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
