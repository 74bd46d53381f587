/*
 * Checks, for each account group, whether the closing balance equals the opening balance plus the
 * signed flows between them. Rows are first split by kind and grouped under the same key of venue,
 * account, unit and stream; each balance group is then sorted by time, and its first and last rows
 * become opening and closing. A group that can't be bounded gives an event in place of a row,
 * while trouble with single flows keeps the row but may leave its sums null.
 */
#include "analysis/cash_reconciliation.h"

#include <cstdint>
#include <map>
#include <tuple>

#include "analysis/book_cost.h"
#include "analysis/book_cost_detail.h"
#include "analysis/json_read.h"
#include "analysis/row_provenance.h"

namespace varnoke::analysis {
namespace {

constexpr std::string_view kIdentityMissing = "cash_identity_or_open_close_missing";
constexpr std::string_view kBalanceMissing = "cash_balance_or_time_missing";
constexpr std::string_view kAmbiguous = "cash_ambiguous_open_close";
constexpr std::string_view kFlowIdMissing = "cash_flow_id_missing";
constexpr std::string_view kDeduplicated = "cash_flow_deduplicated";
constexpr std::string_view kConflict = "cash_flow_conflict";
constexpr std::string_view kClosingNote =
    "A reconciled cash equation is not proof of two-leg trading profit. "
    "Missing pages and unclassified cash flows remain unknown.";

// venue, account, unit, stream text; compared in that order, each by bytes.
using group_key = std::tuple<std::string, std::string, std::string, std::string>;

// Balances and flows must build their key the same way, or a flow would never meet its group.
group_key group_key_of(const json_value& row) {
  return {text_or_empty(row["venue"]), text_or_empty(row["account"]), text_or_empty(row["unit"]),
          read_row_provenance(row)};
}

// Needs rows sorted by time, so that equal times are neighbours. Balances are compared as JSON
// values, not numbers: "100" and "100.0" at one time count as different.
bool ambiguous_cash_balances(const std::vector<const json_value*>& sorted) {
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (row_timestamp_ms(*sorted[i - 1]) == row_timestamp_ms(*sorted[i]) &&
        !((*sorted[i - 1])["balance"] == (*sorted[i])["balance"])) {
      return true;
    }
  }
  return false;
}

// The sum in flow_id order; none when an amount is missing or the sum does not fit.
std::optional<decimal> sum_flow_amounts(const std::map<std::string, std::optional<decimal>>& flows) {
  decimal sum;
  for (const auto& [id, amount] : flows) {
    if (!amount) return std::nullopt;
    std::optional<decimal> next = sum.add(*amount);
    if (!next) return std::nullopt;
    sum = *next;
  }
  return sum;
}

// Two unreadable amounts count as equal, one against a number does not. Numbers compare by value,
// so 5 equals 5.0.
bool same_amount(const std::optional<decimal>& a, const std::optional<decimal>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

std::optional<decimal> three_term_difference(const decimal& a, const decimal& b, const decimal& c) {
  std::optional<decimal> first = a.sub(b);
  if (!first) return std::nullopt;
  return first->sub(c);
}

Status reconcile_account_cash(const json_array& rows, const json_value& parameters, json_array& results,
                              std::vector<std::string>& quality_events) {
  // Only JSON true passes; the text "true" and the number 1 are refused, and nothing has been
  // added to the outputs yet.
  if (!parameters["account_consent"].is_true()) return fail("account_consent_required");
  const bool coverage_asserted = parameters["coverage_complete"].is_true();

  // Flows are indexed once by group, in input order, so that each group only
  // looks at its own flows.
  std::map<group_key, std::vector<const json_value*>> groups;
  std::map<group_key, std::vector<const json_value*>> flows_by_group;
  for (const json_value& row : rows) {
    if (has_kind(row, "cash_balance")) {
      // The groups hold pointers into rows, which stays unchanged for the whole call.
      groups[group_key_of(row)].push_back(&row);
    } else if (has_kind(row, "cash_flow")) {
      flows_by_group[group_key_of(row)].push_back(&row);
    }
  }

  // The map iterates in key order, so results and events don't depend on the input order of the
  // groups.
  for (auto& [key, balances] : groups) {
    sort_rows_by_time(balances);
    const auto& [venue, account, unit, stream] = key;
    if (balances.size() < 2 || venue.empty() || account.empty() || unit.empty()) {
      quality_events.emplace_back(kIdentityMissing);
      continue;
    }
    const json_value& opening = *balances.front();
    const json_value& closing = *balances.back();
    std::optional<decimal> open_balance = read_decimal(opening["balance"]);
    std::optional<decimal> close_balance = read_decimal(closing["balance"]);
    std::optional<std::int64_t> start = row_timestamp_ms(opening);
    std::optional<std::int64_t> end = row_timestamp_ms(closing);
    if (!open_balance || !close_balance || !start || !end) {
      quality_events.emplace_back(kBalanceMissing);
      continue;
    }
    // After sorting, an end not later than the start means one shared time. The second test covers
    // the rows in between as well, so conflicting balances at any one time drop the group.
    if (*start >= *end || ambiguous_cash_balances(balances)) {
      quality_events.emplace_back(kAmbiguous);
      continue;
    }

    std::int64_t flow_count = 0;
    bool complete = true;
    std::map<std::string, std::optional<decimal>> registered;
    if (auto it = flows_by_group.find(key); it != flows_by_group.end()) {
      for (const json_value* flow : it->second) {
        std::optional<std::int64_t> t = row_timestamp_ms(*flow);
        // The opening time is excluded and the closing time included: between 10 and 20, a flow at
        // 10 is left out and one at 20 counts.
        if (!t || *t <= *start || *t > *end) continue;
        // Counts flow rows in the interval, so repeated ids and rows without an id are included.
        ++flow_count;
        if (!is_nonempty_text((*flow)["flow_id"])) {
          quality_events.emplace_back(kFlowIdMissing);
          // One flow without an id can't be checked for repeats, so the group's sum is withheld.
          complete = false;
          continue;
        }
        std::optional<decimal> amount = read_decimal((*flow)["amount"]);
        auto [entry, fresh] = registered.try_emplace((*flow)["flow_id"].as_string(), amount);
        if (!fresh) {
          if (same_amount(entry->second, amount)) {
            quality_events.emplace_back(kDeduplicated);
          } else {
            quality_events.emplace_back(kConflict);
            complete = false;
          }
          // The latest amount replaces the earlier one, so 5, 7, 7 under one id gives a conflict,
          // then a duplicate. The conflict still leaves the sum null.
          entry->second = amount;
        }
      }
    }
    // A group without flows sums to zero, and its residual is then the plain change in balance.
    std::optional<decimal> signed_flows = complete ? sum_flow_amounts(registered) : std::nullopt;
    std::optional<decimal> residual =
        signed_flows ? three_term_difference(*close_balance, *open_balance, *signed_flows) : std::nullopt;

    json_object row;
    row.emplace("venue", venue);
    row.emplace("account", "[redacted]");
    row.emplace("unit", unit);
    row.emplace("source_stream", stream);
    row.emplace("start_ms", json_value(*start));
    row.emplace("end_ms", json_value(*end));
    row.emplace("opening_balance", decimal_text(*open_balance));
    row.emplace("closing_balance", decimal_text(*close_balance));
    row.emplace("signed_flows", detail::decimal_or_null(signed_flows));
    row.emplace("residual", detail::decimal_or_null(residual));
    row.emplace("flow_count", json_value(flow_count));
    // Stays false whatever the caller asserts; the assertion is reported only in the member after
    // it.
    row.emplace("coverage_complete", false);
    row.emplace("coverage_complete_user_asserted", coverage_asserted);
    results.push_back(json_value(std::move(row)));
  }
  // Added even when no group gave a row.
  quality_events.emplace_back(kClosingNote);
  return {};
}

}  // namespace varnoke::analysis
