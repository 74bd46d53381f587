// Economic-evidence records: one fixed-shape record per fee, quote, series or
// reward response, carrying where and when it was obtained, a review projection
// and fixed disclaimers. Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "common/json_value.h"

namespace varnoke {

// True exactly for the operations whose responses are economic evidence.
bool is_economics_operation(std::string_view operation);

// The one "economic_evidence" record for a response (any JSON) and its
// normalization context (normally the response's object meta). Never fails.
json_value build_economics_observation(const json_value& response, const json_value& context);

}  // namespace varnoke
