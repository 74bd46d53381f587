/*
 * Checks the equity quote evaluation in two tests. A table of single quotes covers the window
 * edges, the division and the rejected rows, each with the events it must leave behind; a second
 * test pins the exact members of a result row and the order of results. Rows are built by the
 * quote helper from a shared set of identity members.
 */
#include "analysis/equity_quotes.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::J;

// A separate copy of the text, so that a change of the wording in the module makes these tests
// fail.
constexpr const char* kNote =
    "DEX quotes and exchange order books retain different semantics. "
    "FX, corporate actions, quote timing and non-atomic execution are not certified.";

// The fixed part ends with a comma, so members must be non-empty and must not start with one.
std::string quote(const char* members) {
  return std::string(R"({"kind":"equity_quote","venue":"x","asset":"AAPLx","unit":"share","quote_type":"dex",)") +
         members + "}";
}

// With the window [1000, 2000), time 1000 gives a price while 999 and 2000 give null and an event.
// An effective time written as the string "1000" is no integer and also leaves the window unknown.
// The 1 / 3 case takes its time from source_time_ms. Dividing 10^18 by 10^-13 would give 10^31,
// which yields null but no event, since the window itself is known.
TEST(EvaluateEquityQuotes, QuotesAndWindows) {
  const char* window = R"(,"multiplier_effective_at_ms":1000,"multiplier_valid_until_ms":2000)";
  struct {
    std::string members;
    const char* per_unit;  // nullptr: no row
    const char* event;     // nullptr: none
  } cases[] = {
      {std::string(R"("price":"10.50","multiplier":"0.5","ts_ms":1500)") + window, "21", nullptr},
      {std::string(R"("price":"10.50","multiplier":"0.5","ts_ms":1000)") + window, "21", nullptr},
      {std::string(R"("price":"10.50","multiplier":"0.5","ts_ms":2000)") + window, "null",
       "multiplier_effective_window_unknown"},
      {std::string(R"("price":"10.50","multiplier":"0.5","ts_ms":999)") + window, "null",
       "multiplier_effective_window_unknown"},
      {R"("price":"10.50","multiplier":"0.5","ts_ms":1500,"multiplier_effective_at_ms":1000)", "null",
       "multiplier_effective_window_unknown"},
      {R"("price":"10.50","multiplier":"0.5","ts_ms":1500,"multiplier_effective_at_ms":"1000","multiplier_valid_until_ms":2000)",
       "null", "multiplier_effective_window_unknown"},
      {std::string(R"("price":"1","multiplier":"3","source_time_ms":1500)") + window,
       "0.3333333333333333333333333333", nullptr},
      {std::string(R"("price":"-4","multiplier":"2","ts_ms":1500)") + window, "-2", nullptr},
      {std::string(R"("price":"1000000000000000000","multiplier":"0.0000000000001","ts_ms":1500)") + window, "null",
       nullptr},
      {std::string(R"("price":"1","multiplier":"0","ts_ms":1500)") + window, nullptr,
       "equity_identity_unit_time_invalid"},
      {std::string(R"("price":"1","multiplier":"-2","ts_ms":1500)") + window, nullptr,
       "equity_identity_unit_time_invalid"},
      {std::string(R"("price":"1","multiplier":"1")") + window, nullptr, "equity_identity_unit_time_invalid"},
      {std::string(R"("price":"x","multiplier":"1","ts_ms":1500)") + window, nullptr, "quote_or_multiplier_missing"},
      {std::string(R"("price":"1","ts_ms":1500)") + window, nullptr, "quote_or_multiplier_missing"},
  };
  for (const auto& c : cases) {
    json_array results;
    std::vector<std::string> events;
    evaluate_equity_quotes({J(quote(c.members.c_str()))}, results, events);
    std::vector<std::string> expected_events;
    if (c.event) expected_events.push_back(c.event);
    // The note follows the row's own event, and the list comparison pins that order too.
    expected_events.push_back(kNote);
    EXPECT_EQ(events, expected_events) << c.members;
    if (!c.per_unit) {
      EXPECT_TRUE(results.empty()) << c.members;
      continue;
    }
    ASSERT_EQ(results.size(), 1u) << c.members;
    const json_value& v = results[0]["per_underlying_unit"];
    if (std::string_view(c.per_unit) == "null") {
      EXPECT_TRUE(v.is_null()) << c.members;
    } else {
      // Both sides are parsed, so the check compares decimals and not their texts.
      EXPECT_EQ(decimal::parse(v.as_string()), decimal::parse(c.per_unit)) << c.members << " " << v.as_string();
    }
  }
}

// The first row has multiplier_effective_at, which is copied to the output, but lacks the _ms
// member that the window is read from, so its price per unit is null. The price keeps its text
// 10.50. The second row has neither window member, so both rows raise the same event: three events
// with the note, two of them distinct.
TEST(EvaluateEquityQuotes, RowShapeAndInputOrder) {
  json_array results;
  std::vector<std::string> events;
  evaluate_equity_quotes(
      {J(quote(R"("price":"10.50","multiplier":"0.5","ts_ms":9,"multiplier_effective_at":"2025-01-01")")),
       J(R"({"kind":"equity_quote","price":"2","multiplier":"1","ts_ms":3,"asset":"B","unit":"u"})")},
      results, events);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(testing::compact(results[0]),
            R"({"asset":"AAPLx","fee_known":false,"multiplier":"0.5","multiplier_effective_at":"2025-01-01",)"
            R"("per_underlying_unit":null,"price":"10.50","quote_type":"dex","ts_ms":9,"unit":"share","venue":"x"})");
  EXPECT_EQ(testing::compact(results[1]["asset"]), R"("B")");
  EXPECT_EQ(testing::distinct(events).size(), 2u);
}

}  // namespace
}  // namespace varnoke::analysis
