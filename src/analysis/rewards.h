// Rewards markets (module "rewards"): the published terms of each reward
// programme, then an exit of the run's size priced through each book row. Pure.
#pragma once

#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis {

// Reward rows, then one cost row per accepted "book" record (a refused book
// adds its bare code to the events), then the note.
void evaluate_rewards(const json_array& rows, const decimal& size, json_array& results,
                      std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
