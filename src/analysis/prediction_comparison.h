// Prediction comparison (second stage of module "prediction"): rule records
// listed for review, then YES/NO books of one event on two venues set against
// the complementary payout of the run's size. Certifies nothing. Pure.
#pragma once

#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis {

// `states` are the replay's final book rows, in its order. Appends the
// rule-review rows, then the pair rows, then the closing sentence.
void compare_prediction_books(const json_array& rows, const json_array& states, const decimal& size,
                              const json_value& parameters, json_array& results,
                              std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
