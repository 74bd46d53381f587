// The analysis kernel: checks a run's parameters and budgets, settles the
// scenario size, hands the rows to exactly one module, caps its output, sorts
// and de-duplicates the quality events and wraps everything in the
// "varnoke-analysis-v1" envelope. Pure (no database, file, clock or network);
// runs on the caller's thread and keeps nothing between calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "analysis/modules.h"
#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

inline constexpr std::string_view kAnalysisSchema = "varnoke-analysis-v1";
// Rows one run may hold over all its inputs (100,000 pass): the kernel's
// budget, which the preflight and the run's loading of inputs also apply.
inline constexpr std::size_t kMaxAnalysisRows = 100000;
inline constexpr std::size_t kMaxResultRows = 10000;
// What a run records when a module fails in a way its contract does not allow
// (an exception, for one): the task ends "failed" and the worker goes on.
inline constexpr std::string_view kAnalysisInternalError = "analysis_internal_error";

// A JSON object whose `size`, `total_cost` and `total_fees`, when present, are
// strings or null: "parameters_must_be_object",
// "financial_parameters_require_decimal_strings".
Status validate_analysis_parameters(const json_value& parameters);

// The `analysis_result` envelope, or the first failing check's code. The rows
// (normalized records carrying their "_provenance") and parameters are read only.
Result<json_value> run_analysis(std::string_view module, const json_array& rows, const json_value& parameters);

// Tests only: every module run goes through `runner`, which may call the module
// it is given or do anything else a module might (append, fail, throw).
// nullptr restores the direct call. Process-wide; set it before runs start.
using module_runner = std::function<Status(const analysis::module_entry& module,
                                           const analysis::module_input& input, analysis::module_output& output)>;
void set_module_runner_for_testing(module_runner runner);

}  // namespace varnoke
