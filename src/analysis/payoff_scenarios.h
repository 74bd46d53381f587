// Payoff scenarios (module "negrisk"): per outcome scenario, the basket's
// summed payouts less its total cost and fees. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis {

// The rows whose "kind" is exactly `kind`, in input order.
std::vector<const json_value*> rows_of_kind(const json_array& rows, std::string_view kind);

// The sum of the entries; none when one is not a decimal, is negative, or the sum does not fit.
std::optional<decimal> sum_payouts(const json_array& payouts);

// One row per accepted "payoff" scenario in input order, its events, then the note.
void evaluate_payoff_scenarios(const json_array& rows, const json_value& parameters, json_array& results,
                               std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
