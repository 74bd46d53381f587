/*
 * Checks evaluate_payoff_scenarios through a table of JSON inputs, each with its expected results
 * and events. The run helper parses the input and gathers both output lists, and a single loop
 * compares them with the table. Both comparisons are exact, so the order of results, the order of
 * events and the scale of decimals all count.
 */
#include "analysis/payoff_scenarios.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::J;

// The notes are spelled out again because the originals sit in an unnamed namespace of the source
// file; a change of wording there has to be repeated here.
constexpr const char* kComplete =
    "Outcome-space completeness is user asserted, not independently certified. "
    "Other/placeholder outcomes and execution costs must be reviewed.";
constexpr const char* kIncomplete =
    "Incomplete outcome space: Other/placeholder/exceptional payouts must be supplied before "
    "interpreting a minimum payoff.";

struct evaluated {
  json_array results;
  std::vector<std::string> events;
};

// Starts from empty output lists on each call, so no case sees rows or events of another.
evaluated run(const char* rows, const char* parameters) {
  evaluated out;
  evaluate_payoff_scenarios(testing::rows_of(rows), J(parameters), out.results, out.events);
  return out;
}

TEST(EvaluatePayoffScenarios, ScenariosAndNotes) {
  // In the duplicates case the first row with three payouts is B, which sets the leg count. C
  // fails with two, the empty and the absent name each give a scenario event, D fails because its
  // payouts are text, and E passes. Its null fees leave net null beside gross 6 and 1. Elsewhere,
  // the text "true" does not count as a complete outcome space, and a cost of -1 voids net but not
  // the gross of 1.5.
  struct {
    const char* name;
    const char* rows;
    const char* parameters;
    // Compact JSON with the members in alphabetical order, not in the order the code adds them.
    const char* results;
    std::vector<std::string> events;
  } cases[] = {
      {"worked example",
       R"([{"kind":"payoff","scenario":"A","payouts":["1","0","0"]},{"kind":"payoff","scenario":"B","payouts":[0,1,0]}])",
       R"({"total_cost":"0.95","total_fees":"0.01","complete_outcome_space":true})",
       R"([{"gross_payout":"1","net_scenario":"0.04","scenario":"A"},{"gross_payout":"1","net_scenario":"0.04","scenario":"B"}])",
       {kComplete}},
      {"fees missing or cost negative",
       R"([{"kind":"payoff","scenario":"A","payouts":["1.5"]}])", R"({"total_cost":"-1","total_fees":"0"})",
       R"([{"gross_payout":"1.5","net_scenario":null,"scenario":"A"}])", {kIncomplete}},
      {"negative or unreadable payout",
       R"([{"kind":"payoff","scenario":"A","payouts":["-1","1"]},{"kind":"payoff","scenario":"B","payouts":["x",1]}])",
       R"({"total_cost":"0","total_fees":"0","complete_outcome_space":"true"})",
       R"([{"gross_payout":null,"net_scenario":null,"scenario":"A"},{"gross_payout":null,"net_scenario":null,"scenario":"B"}])",
       {kIncomplete}},
      {"duplicates and leg counts",
       R"([{"kind":"payoff","scenario":"A","payouts":[]},{"kind":"payoff","scenario":"A","payouts":[1,2,3]},
           {"kind":"payoff","scenario":"B","payouts":[1,2,3]},{"kind":"payoff","scenario":"C","payouts":[1,2]},
           {"kind":"payoff","scenario":"","payouts":[1,2,3]},{"kind":"payoff","payouts":[1,2,3]},
           {"kind":"payoff","scenario":"D","payouts":"1,2,3"},{"kind":"payoff","scenario":"E","payouts":[0,0,1]}])",
       R"({"total_cost":"1","total_fees":null})",
       R"([{"gross_payout":"6","net_scenario":null,"scenario":"B"},{"gross_payout":"1","net_scenario":null,"scenario":"E"}])",
       {"payoff_leg_count_mismatch", "duplicate_or_missing_payoff_scenario", "payoff_leg_count_mismatch",
        "duplicate_or_missing_payoff_scenario", "duplicate_or_missing_payoff_scenario", "payoff_leg_count_mismatch",
        kIncomplete}},
      {"largest payouts keep their scale",
       R"([{"kind":"payoff","scenario":"A","payouts":[)"
       R"("1000000000000000000.0000000000","1000000000000000000.0000000000"]}])",
       R"({"total_cost":"0","total_fees":"0"})",
       R"([{"gross_payout":"2000000000000000000.0000000000","net_scenario":"2000000000000000000.0000000000","scenario":"A"}])",
       {kIncomplete}},
      {"no payoff rows", R"([{"kind":"book"}])", "{}", "[]", {kIncomplete}},
  };
  for (const auto& c : cases) {
    evaluated r = run(c.rows, c.parameters);
    // Comparing text rather than values makes a lost trailing zero fail, which the case with ten
    // decimal places relies on.
    EXPECT_EQ(testing::compact(r.results), c.results) << c.name;
    EXPECT_EQ(r.events, c.events) << c.name;
  }
}

}  // namespace
}  // namespace varnoke::analysis
