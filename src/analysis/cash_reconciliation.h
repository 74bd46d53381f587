// Account cash reconciliation (module "ethfi"): opening balance plus the
// signed cash flows in between, against the closing balance, per account
// group. Needs the user's consent to analyse account data. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"
#include "common/result.h"

namespace varnoke::analysis {

// Fails with "account_consent_required" before reading any row unless the
// parameter `account_consent` is JSON true; else appends one row per
// reconciled group, its events, then the closing note.
Status reconcile_account_cash(const json_array& rows, const json_value& parameters, json_array& results,
                              std::vector<std::string>& quality_events);

// a - b - c, or none when a step does not fit.
std::optional<decimal> three_term_difference(const decimal& a, const decimal& b, const decimal& c);

}  // namespace varnoke::analysis
