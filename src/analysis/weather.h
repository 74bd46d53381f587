// Weather labels and cohort scoring (module "weather"): checks forecast labels
// for missing values and leakage, groups them into cohorts, keeps one label
// per issue time, excludes conflicting revisions and scores each cohort with
// the Brier score. Pure.
#pragma once

#include <string>
#include <vector>

#include "common/json_value.h"

namespace varnoke::analysis {

// One "weather_cohort_score" row per cohort in cohort-key order (at least one
// row); events appended to `quality_events`.
json_array check_forecast_labels(const json_array& rows, std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
