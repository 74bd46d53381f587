/*
 * Drives run_analysis from outside and compares error codes, envelope text and quality events.
 * Some tests use the real modules; others put a runner in their place to produce row counts,
 * events and exceptions on demand. That runner is process-wide, so a test that sets one has to
 * clear it before it ends, or later tests would run against it.
 */
#include "tasks/analysis_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace varnoke {
namespace {

json_value J(std::string_view text) {
  // Text that does not parse marks the test failed and yields a default value, so the remaining
  // cases still run.
  auto v = parse_strict_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json_value());
}

std::string outcome(const Result<json_value>& r) { return r ? std::string("ok") : r.error(); }

// A module runner that appends `n` result rows and the events given.
struct scripted_module {
  scripted_module(std::size_t rows, std::vector<std::string> events) {
    // The captures are copies because the runner outlives the constructor's arguments.
    set_module_runner_for_testing([rows, events](const analysis::module_entry&, const analysis::module_input&,
                                                 analysis::module_output& out) -> Status {
      for (std::size_t i = 0; i < rows; ++i) out.results.push_back(J("{\"i\":" + std::to_string(i) + "}"));
      for (const std::string& e : events) out.quality_events.push_back(e);
      return {};
    });
  }
  // Clearing in the destructor also covers an ASSERT that leaves the test early.
  ~scripted_module() { set_module_runner_for_testing(nullptr); }
};

TEST(AnalysisKernel, ChecksInTheirOrder) {
  const json_array one_row{J(R"({"kind":"book"})")};
  // One row over the budget, 100,001, against exactly 100,000 below: the limit itself must pass.
  const json_array too_many(kMaxAnalysisRows + 1, J("{}"));
  const json_array exactly(kMaxAnalysisRows, J("{}"));
  // Cases that break two rules at once pin the order of the checks. Too many rows with a size of
  // "0" must give the row budget code, and an unknown module with that size must give
  // invalid_size.
  struct row {
    const char* module;
    const json_array* rows;
    const char* parameters;
    const char* expected;
  } cases[] = {
      {"combo", &one_row, "[]", "parameters_must_be_object"},
      {"no_such", &too_many, "[]", "parameters_must_be_object"},
      {"combo", &one_row, "null", "parameters_must_be_object"},
      {"combo", &one_row, R"({"size":5})", "financial_parameters_require_decimal_strings"},
      {"combo", &one_row, R"({"total_cost":true})", "financial_parameters_require_decimal_strings"},
      {"combo", &one_row, R"({"total_fees":{}})", "financial_parameters_require_decimal_strings"},
      {"combo", &one_row, R"({"total_fees":null,"total_cost":"x","other":5})", "ok"},
      {"combo", &too_many, R"({"size":5})", "financial_parameters_require_decimal_strings"},
      {"combo", &too_many, "{}", "analysis_row_budget_exceeded"},
      {"combo", &exactly, "{}", "ok"},
      {"combo", &too_many, R"({"size":"0"})", "analysis_row_budget_exceeded"},
      {"combo", &one_row, R"({"size":"0"})", "invalid_size"},
      {"combo", &one_row, R"({"size":"-1"})", "invalid_size"},
      {"combo", &one_row, R"({"size":"abc"})", "invalid_size"},
      {"combo", &one_row, R"({"size":"1000000000.1"})", "invalid_size"},
      {"combo", &one_row, R"({"size":null})", "invalid_size"},
      {"combo", &one_row, R"({"size":"1e19"})", "invalid_size"},
      {"combo", &one_row, R"({"size":"1000000000"})", "ok"},
      {"combo", &one_row, R"({"size":"1e9"})", "ok"},
      {"combo", &one_row, R"({"size":"0.0000000000000000000000000001"})", "ok"},
      {"Perps", &one_row, "{}", "unknown_module"},
      {"Perps", &one_row, R"({"size":"0"})", "invalid_size"},
      {"", &one_row, "{}", "unknown_module"},
      {"ethfi", &one_row, R"({"account_consent":"true"})", "account_consent_required"},
      {"economics", &one_row, "{}", "evaluation_time_required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(run_analysis(c.module, *c.rows, J(c.parameters))), c.expected)
        << c.module << " " << c.parameters << " rows " << c.rows->size();
  }
}

TEST(AnalysisKernel, ComboEnvelope) {
  const json_array rows{J(R"({"kind":"book"})"), J("{}")};
  auto result = run_analysis("combo", rows, J(R"({"size":"7","x":[1]})"));
  ASSERT_TRUE(result) << result.error();
  // The compact text lists keys alphabetically, not in the order envelope sets them. The
  // parameters come back whole, including the x that the kernel does not know, and "No
  // authenticated" sorts before "No compatible".
  EXPECT_EQ(to_compact_json(*result),
            R"({"executable_opportunities_certified":false,"input_rows":2,"kernel_version":"research-kernel-0.5.0",)"
            R"("module":"combo","parameters":{"size":"7","x":[1]},"quality_events":["No authenticated RFQ quote )"
            R"(stream or fill evidence. Research directory only; analysis unavailable.","No compatible records. )"
            R"(Import the documented normalized schema or collect a supported source operation."],)"
            R"("result_type":"research_scenario","results":[],"schema":"varnoke-analysis-v1","verified_profit":null})");
}

TEST(AnalysisKernel, ModuleNotesAndNoResultSentence) {
  const json_array none;
  const std::string no_result =
      "No compatible records. Import the documented normalized schema or collect a supported source operation.";
  struct row {
    const char* module;
    const char* note_start;  // the module's note, whoever appends it
    std::size_t results;     // what the module makes of no rows
  } cases[] = {{"history", "Snapshot/delta replay", 0}, {"weather", "Scores are separated", 1},  // one empty cohort
               {"rewards", "Market reward pools", 0},   {"xstocks", "DEX quotes", 0},
               {"perps", "Only matching funding", 0},   {"negrisk", "Incomplete outcome space", 0},
               {"economics", "A refresh window", 0}};
  for (const auto& c : cases) {
    // The time is there for economics, which fails with evaluation_time_required without it; the
    // other modules get the same parameters.
    auto result = run_analysis(c.module, none, J(R"({"evaluation_at_ms":1})"));
    ASSERT_TRUE(result) << c.module << " " << result.error();
    std::vector<std::string> events;
    for (const json_value& e : (*result)["quality_events"].as_array()) events.push_back(e.as_string());
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end())) << c.module;
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(c.note_start); }), 1)
        << c.module;
    // The sentence depends on the results and not on the input: weather makes one result of no
    // rows, so it must not carry it.
    EXPECT_EQ(std::count(events.begin(), events.end(), no_result), c.results == 0 ? 1 : 0) << c.module;
    EXPECT_EQ((*result)["results"].size(), c.results) << c.module;
  }
}

TEST(AnalysisKernel, OutputBudgetAndEventOrder) {
  // The first two cases sit on the cap and one above it, so an off-by-one in the comparison would
  // fail one of them.
  struct row {
    std::size_t produced;
    std::size_t kept;
    bool budget_event;
  } cases[] = {{kMaxResultRows, kMaxResultRows, false}, {kMaxResultRows + 1, kMaxResultRows, true}, {1, 1, false}};
  for (const auto& c : cases) {
    // The list is unsorted and has repeats. The expected text holds no module note, as the runner
    // replaces the module and rewards has no kernel_note for run_module to add.
    scripted_module module(c.produced, {"zeta", "Beta note", "alpha", "zeta", "alpha:x", "alpha", "Beta note"});
    auto result = run_analysis("rewards", {}, J("{}"));
    ASSERT_TRUE(result) << result.error();
    const json_value& results = (*result)["results"];
    ASSERT_EQ(results.size(), c.kept);
    // Each row carries its index, so after 10,001 rows the last one left must be 9999.
    EXPECT_EQ(results.at(c.kept - 1)["i"].number_text(), std::to_string(c.kept - 1));  // the first ones kept
    std::string events = to_compact_json((*result)["quality_events"]);
    // Byte order puts the capital B before the small letters and "alpha" before its extension
    // "alpha:x". The budget event lands between "alpha:x" and "zeta", which shows that it was
    // added before the sort.
    EXPECT_EQ(events, c.budget_event
                          ? R"(["Beta note","alpha","alpha:x","output_budget_10000_rows; additional results omitted","zeta"])"
                          : R"(["Beta note","alpha","alpha:x","zeta"])");
  }
}

TEST(AnalysisKernel, AFailingModuleBecomesTheInternalErrorCode) {
  // The int case needs the kernel's catch-all, since a handler for std::exception would let it
  // through. The last case makes the JSON value itself throw, by reading a number as a string.
  struct row {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      {"runtime_error", [] { throw std::runtime_error("boom"); }},
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"not an exception class", [] { throw 42; }},
      {"bad variant access", [] { (void)json_value(1).as_string(); }},
  };
  for (const auto& c : cases) {
    set_module_runner_for_testing(
        [&](const analysis::module_entry&, const analysis::module_input&, analysis::module_output& out) -> Status {
          // An event is appended before the throw so that the module fails with output already in
          // the list; the caller must still get the bare code.
          out.quality_events.push_back("half-done");
          c.act();
          return {};
        });
    EXPECT_EQ(outcome(run_analysis("history", {}, J("{}"))), "analysis_internal_error") << c.name;
  }
  // The checks in the loop are EXPECTs, which do not return, so this reset is reached even after a
  // mismatch. The run after it shows that the same module works again in the same process.
  set_module_runner_for_testing(nullptr);
  EXPECT_EQ(outcome(run_analysis("history", {}, J("{}"))), "ok");
}

}  // namespace
}  // namespace varnoke
