/*
 * Turns payoff rows into one gross and net result per scenario. evaluate_payoff_scenarios picks
 * the rows by kind, turns away those without a new scenario name or a matching payout count, then
 * sums the payouts and subtracts cost and fees. A row turned away leaves a quality event instead
 * of a result, while an unusable amount keeps the row and makes its figures null. The completeness
 * note goes last, even when there are no payoff rows.
 */
#include "analysis/payoff_scenarios.h"

#include <set>

#include "analysis/book_cost_detail.h"
#include "analysis/cash_reconciliation.h"
#include "analysis/json_read.h"

namespace varnoke::analysis {
namespace {

constexpr std::string_view kScenarioMissing = "duplicate_or_missing_payoff_scenario";
constexpr std::string_view kLegMismatch = "payoff_leg_count_mismatch";
constexpr std::string_view kCompleteNote =
    "Outcome-space completeness is user asserted, not independently certified. "
    "Other/placeholder outcomes and execution costs must be reviewed.";
constexpr std::string_view kIncompleteNote =
    "Incomplete outcome space: Other/placeholder/exceptional payouts must be supplied before "
    "interpreting a minimum payoff.";

std::optional<decimal> usable_amount(const json_value& value) {
  std::optional<decimal> amount = read_decimal(value);
  if (!amount || amount->is_negative()) return std::nullopt;
  return amount;
}

}  // namespace

// The pointers refer into `rows`, so the array must outlive the returned list and stay unmodified
// meanwhile.
std::vector<const json_value*> rows_of_kind(const json_array& rows, std::string_view kind) {
  std::vector<const json_value*> out;
  for (const json_value& row : rows) {
    if (has_kind(row, kind)) out.push_back(&row);
  }
  return out;
}

std::optional<decimal> sum_payouts(const json_array& payouts) {
  decimal sum;
  for (const json_value& entry : payouts) {
    std::optional<decimal> payout = usable_amount(entry);
    if (!payout) return std::nullopt;
    std::optional<decimal> next = sum.add(*payout);
    if (!next) return std::nullopt;
    sum = *next;
  }
  return sum;
}

void evaluate_payoff_scenarios(const json_array& rows, const json_value& parameters, json_array& results,
                               std::vector<std::string>& quality_events) {
  std::optional<decimal> total_cost = usable_amount(parameters["total_cost"]);
  std::optional<decimal> total_fees = usable_amount(parameters["total_fees"]);
  std::set<std::string, std::less<>> seen;
  std::optional<std::size_t> leg_count;
  for (const json_value* row : rows_of_kind(rows, "payoff")) {
    const json_value& scenario = (*row)["scenario"];
    if (!is_nonempty_text(scenario)) {
      quality_events.emplace_back(kScenarioMissing);
      continue;
    }
    // The name is claimed before the payouts are checked: "A" with [] and then "A" with [1,2,3]
    // gives a mismatch event, then a duplicate event, and no result for "A".
    if (!seen.insert(scenario.as_string()).second) {
      quality_events.emplace_back(kScenarioMissing);
      continue;
    }
    const json_array* payouts = (*row)["payouts"].if_array();
    if (payouts == nullptr || payouts->empty() || (leg_count && payouts->size() != *leg_count)) {
      quality_events.emplace_back(kLegMismatch);
      continue;
    }
    // The first row to get this far fixes the count, even if its amounts then prove unusable.
    // After a row of three payouts, a row of two is rejected.
    if (!leg_count) leg_count = payouts->size();
    std::optional<decimal> gross = sum_payouts(*payouts);
    std::optional<decimal> net;
    // Payouts 1, 0, 0 with cost 0.95 and fees 0.01 give 1 - 0.95 - 0.01 = 0.04. Without a usable
    // cost or fee, net stays null but gross is still reported.
    if (gross && total_cost && total_fees) net = three_term_difference(*gross, *total_cost, *total_fees);

    json_object out;
    out.emplace("scenario", scenario);
    out.emplace("gross_payout", detail::decimal_or_null(gross));
    out.emplace("net_scenario", detail::decimal_or_null(net));
    results.push_back(json_value(std::move(out)));
  }
  quality_events.emplace_back(parameters["complete_outcome_space"].is_true() ? kCompleteNote : kIncompleteNote);
}

}  // namespace varnoke::analysis
