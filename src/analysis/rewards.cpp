/*
 * Goes over the rows twice, so that reward rows precede cost rows whatever the input order, and
 * turns a refused book into an event without stopping the run.
 */
#include "analysis/rewards.h"

#include "analysis/book_cost.h"
#include "analysis/payoff_scenarios.h"

namespace varnoke::analysis {
namespace {

constexpr std::string_view kClosingNote =
    "Market reward pools are not personal earnings; inventory exit is a depth scenario. "
    "Competition, eligibility and fees remain separate.";

}  // namespace

void evaluate_rewards(const json_array& rows, const decimal& size, json_array& results,
                      std::vector<std::string>& quality_events) {
  for (const json_value* reward : rows_of_kind(rows, "reward")) {
    json_object row;
    for (std::string_view member : {"market_id", "daily_pool", "minimum_size", "maximum_spread", "effective_at"}) {
      row.emplace(std::string(member), (*reward)[member]);
    }
    // Null even if the record carries its own personal_reward, because a market's pool does not
    // tell what one participant earns.
    row.emplace("personal_reward", json_value());
    results.push_back(json_value(std::move(row)));
  }
  for (const json_value* book : rows_of_kind(rows, "book")) {
    Result<json_value> cost = walk_book_cost(*book, size);
    if (cost) {
      results.push_back(std::move(*cost));
    } else {
      // Events keep the order of the refused books, and repeated codes are not merged here.
      quality_events.push_back(std::move(cost.error()));
    }
  }
  quality_events.emplace_back(kClosingNote);
}

}  // namespace varnoke::analysis
