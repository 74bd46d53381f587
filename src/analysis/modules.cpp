/*
 * Maps module ids to functions of one common signature. Each run function is a thin adapter: it
 * passes on the parts of the input its module needs, and hands over the output lists or moves
 * returned rows into them. The table ties an id to its function and to the note for the kernel,
 * and find_module searches it in order.
 */
#include "analysis/modules.h"

#include <array>

#include "analysis/cash_reconciliation.h"
#include "analysis/economics.h"
#include "analysis/equity_quotes.h"
#include "analysis/order_book_replay.h"
#include "analysis/payoff_scenarios.h"
#include "analysis/perps.h"
#include "analysis/prediction_comparison.h"
#include "analysis/rewards.h"
#include "analysis/weather.h"

namespace varnoke::analysis {
namespace {

constexpr std::string_view kReplayNote =
    "Snapshot/delta replay is a cost scenario; compact data does not prove continuous event order or queue fills.";
constexpr std::string_view kEconomicsNote =
    "A refresh window is not an effective-time guarantee. Public schedules, private tiers, product modifiers, "
    "fee rounding and actual receipts require separate evidence; no known net profit is calculated.";
constexpr std::string_view kWeatherNote =
    "Scores are separated by station, model, model version, label version and units. Conflicting revisions are "
    "excluded; a Brier score does not establish training coverage or predictive edge.";
constexpr std::string_view kComboNote =
    "No authenticated RFQ quote stream or fill evidence. Research directory only; analysis unavailable.";

// The result is checked before the first append, so a missing evaluation time leaves the output
// untouched.
Status run_economics(const module_input& in, module_output& out) {
  Result<json_array> rows = evaluate_economic_evidence(in.rows, in.parameters);
  if (!rows) return fail(rows.error());
  for (json_value& row : *rows) out.results.push_back(std::move(row));
  return {};
}

// The replay must come first, because the comparison takes the states it returns. Both steps
// append to the same lists, so replay results precede comparison results.
Status run_prediction(const module_input& in, module_output& out) {
  json_array states = replay_order_book(in.rows, in.size, out.results, out.quality_events);
  compare_prediction_books(in.rows, states, in.size, in.parameters, out.results, out.quality_events);
  return {};
}

Status run_rewards(const module_input& in, module_output& out) {
  evaluate_rewards(in.rows, in.size, out.results, out.quality_events);
  return {};
}

Status run_perps(const module_input& in, module_output& out) {
  evaluate_funding_and_basis(in.rows, in.size, out.results, out.quality_events);
  return {};
}

// The status is handed on unchanged, so a refusal for lack of consent reaches the caller.
Status run_ethfi(const module_input& in, module_output& out) {
  return reconcile_account_cash(in.rows, in.parameters, out.results, out.quality_events);
}

Status run_xstocks(const module_input& in, module_output& out) {
  evaluate_equity_quotes(in.rows, out.results, out.quality_events);
  return {};
}

// Events go straight to the output, while the rows come back as an array and are moved over.
Status run_weather(const module_input& in, module_output& out) {
  json_array rows = check_forecast_labels(in.rows, out.quality_events);
  for (json_value& row : rows) out.results.push_back(std::move(row));
  return {};
}

// The same replay as for prediction, with the returned states dropped since no comparison follows.
Status run_history(const module_input& in, module_output& out) {
  replay_order_book(in.rows, in.size, out.results, out.quality_events);
  return {};
}

Status run_negrisk(const module_input& in, module_output& out) {
  evaluate_payoff_scenarios(in.rows, in.parameters, out.results, out.quality_events);
  return {};
}

// Returns success, so that the kernel still appends the note for this entry.
Status run_combo(const module_input&, module_output&) { return {}; }

// The order here is the order module_entries exposes. An empty note marks a module that appends
// its own closing note, so adding one here would give such a run two notes.
constexpr std::array<module_entry, 10> kModules{{
    {"economics", run_economics, kEconomicsNote},
    {"prediction", run_prediction, kReplayNote},
    {"rewards", run_rewards, {}},
    {"perps", run_perps, {}},
    {"ethfi", run_ethfi, {}},
    {"xstocks", run_xstocks, {}},
    {"weather", run_weather, kWeatherNote},
    {"history", run_history, kReplayNote},
    {"negrisk", run_negrisk, {}},
    {"combo", run_combo, kComboNote},
}};

}  // namespace

std::span<const module_entry> module_entries() { return kModules; }

// The returned pointer refers to the static table and stays valid for the whole program. The
// comparison is exact, so "Perps" finds nothing.
const module_entry* find_module(std::string_view id) {
  for (const module_entry& entry : kModules) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace varnoke::analysis
