/*
 * Takes a module name, rows and parameters, runs that one module and returns a JSON envelope or an
 * error code. run_analysis checks first and runs second, so a rejected call never reaches a
 * module. The module appends to two local lists through its output argument; these are capped,
 * completed and sorted before envelope takes them over. The one state that outlives a call is the
 * test runner, kept behind an atomic flag and a mutex.
 */
#include "tasks/analysis_kernel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "common/decimal.h"
#include "tasks/module_registry.h"

namespace varnoke {
namespace {

constexpr std::int64_t kDefaultSize = 100;
constexpr std::int64_t kMaxSize = 1'000'000'000;
constexpr std::string_view kOutputBudgetEvent = "output_budget_10000_rows; additional results omitted";
constexpr std::string_view kNoResultSentence =
    "No compatible records. Import the documented normalized schema or collect a supported source operation.";
constexpr std::string_view kResultType = "research_scenario";
constexpr std::string_view kFinancialMembers[] = {"size", "total_cost", "total_fees"};

// The tests' module runner. Runs without one (every run outside the tests)
// see the flag down and never take the lock.
std::atomic<bool> runner_installed{false};
std::mutex runner_mu;
std::shared_ptr<const module_runner> runner_override;

std::shared_ptr<const module_runner> current_runner() {
  // The acquire pairs with the release store in set_module_runner_for_testing. A reset between
  // this check and the lock just yields null, which run_module takes as the direct call.
  if (!runner_installed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(runner_mu);
  // The caller gets its own shared_ptr, so a runner replaced in the middle of a run lives until
  // that run is done with it.
  return runner_override;
}

// The scenario size: `size` as an exact decimal with 0 < size <= 10^9, else 100.
Result<decimal> scenario_size(const json_value& parameters) {
  // An absent size gives 100, but an explicit null passes validate_analysis_parameters and then
  // ends here as invalid_size. The upper bound is inclusive: "1e9" passes and "1000000000.1" does
  // not.
  if (!parameters.contains("size")) return decimal::from_int(kDefaultSize);
  std::optional<decimal> size = read_decimal(parameters["size"]);
  if (!size || *size <= decimal() || *size > decimal::from_int(kMaxSize)) return fail("invalid_size");
  return *size;
}

// The module and the note the kernel owes it, with every failure the module's
// contract does not name turned into the internal-error code.
Status run_module(const analysis::module_entry& module, const analysis::module_input& input,
                  analysis::module_output& output) {
  try {
    std::shared_ptr<const module_runner> runner = current_runner();
    Status ran = runner ? (*runner)(module, input, output) : module.run(input, output);
    // A code the module returns itself, such as account_consent_required, passes through unchanged
    // and the note is skipped.
    if (!ran) return ran;
    if (!module.kernel_note.empty()) output.quality_events.emplace_back(module.kernel_note);
    return {};
  } catch (...) {
    return fail(std::string(kAnalysisInternalError));
  }
}

void sort_and_deduplicate(std::vector<std::string>& events) {
  std::stable_sort(events.begin(), events.end());  // std::string compares as unsigned bytes
  // std::unique drops only neighbouring equals, so the sort has to come first.
  events.erase(std::unique(events.begin(), events.end()), events.end());
}

json_value envelope(std::string_view module, const json_value& parameters, std::size_t input_rows,
                    json_array results, const std::vector<std::string>& events) {
  json_value quality = json_value::array();
  for (const std::string& e : events) quality.push_back(e);
  json_value out = json_value::object();
  out.set("schema", kAnalysisSchema);
  out.set("kernel_version", kKernelVersion);
  out.set("module", module);
  out.set("parameters", parameters);
  out.set("input_rows", input_rows);
  out.set("results", json_value(std::move(results)));
  out.set("quality_events", std::move(quality));
  out.set("result_type", kResultType);
  // These two values are constants: nothing a module returns can change them.
  out.set("verified_profit", nullptr);
  out.set("executable_opportunities_certified", false);
  return out;
}

}  // namespace

Status validate_analysis_parameters(const json_value& parameters) {
  if (!parameters.is_object()) return fail("parameters_must_be_object");
  for (std::string_view key : kFinancialMembers) {
    if (!parameters.contains(key)) continue;
    const json_value& v = parameters[key];
    // Only the type is judged here, so a total_cost of "x" passes. The value of size is judged
    // later, in scenario_size.
    if (!v.is_string() && !v.is_null()) return fail("financial_parameters_require_decimal_strings");
  }
  return {};
}

Result<json_value> run_analysis(std::string_view module, const json_array& rows, const json_value& parameters) {
  if (auto valid = validate_analysis_parameters(parameters); !valid) return fail(valid.error());
  if (rows.size() > kMaxAnalysisRows) return fail("analysis_row_budget_exceeded");
  Result<decimal> size = scenario_size(parameters);
  if (!size) return fail(size.error());
  const analysis::module_entry* entry = analysis::find_module(module);
  if (entry == nullptr) return fail("unknown_module");

  // The lists and the envelope can fail only by running out of memory; that,
  // too, ends the run with a code instead of ending the worker.
  try {
    json_array results;
    std::vector<std::string> events;
    analysis::module_output output{results, events};
    // On failure the lists go out of scope, so rows and events the module had already appended are
    // dropped.
    if (auto ran = run_module(*entry, analysis::module_input{rows, *size, parameters}, output); !ran) {
      return fail(ran.error());
    }
    // The first rows are kept in the module's order: 10,001 become 10,000 and the event is added.
    // Both this event and the sentence below must be in the list before it is sorted.
    if (results.size() > kMaxResultRows) {
      results.resize(kMaxResultRows);
      events.emplace_back(kOutputBudgetEvent);
    }
    if (results.empty()) events.emplace_back(kNoResultSentence);
    sort_and_deduplicate(events);
    return envelope(module, parameters, rows.size(), std::move(results), events);
  } catch (...) {
    return fail(std::string(kAnalysisInternalError));
  }
}

void set_module_runner_for_testing(module_runner runner) {
  std::lock_guard lock(runner_mu);
  runner_override = runner ? std::make_shared<const module_runner>(std::move(runner)) : nullptr;
  // The flag is set after the pointer and under the same lock, so a run that sees it raised also
  // sees the runner.
  runner_installed.store(runner_override != nullptr, std::memory_order_release);
}

}  // namespace varnoke
