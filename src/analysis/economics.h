// Economics evidence evaluation (module "economics"): for each fees or rewards
// observation, its refresh status at the evaluation time and whether it
// changed since the previous observation of the same request. Pure.
#pragma once

#include <string>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke::analysis {

// Compact JSON text of [venue, operation, request_fingerprint,
// _provenance.provider, _provenance.source_type].
std::string evidence_key(const json_value& row);

// One audit row per "economic_evidence" row in input order, or
// "evaluation_time_required" when `evaluation_at_ms` is not a JSON integer.
Result<json_array> evaluate_economic_evidence(const json_array& rows, const json_value& parameters);

}  // namespace varnoke::analysis
