/*
 * Checks the basis rows, the funding pairs and the events of evaluate_funding_and_basis. The
 * funding helper builds JSON rows that share asset, unit and interval, so by default they differ
 * only in venue, time and rate. The run helper parses the rows and collects both output lists.
 * Further tests cover several streams of one venue, the cap on output rows and sums or products
 * too large for a decimal.
 */
#include "analysis/perps.h"

#include "analysis/order_book_replay.h"
#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;
using testing::J;

// Must match the closing note in the source file word for word, as the events are compared whole.
constexpr const char* kNote =
    "Only matching funding timestamps/intervals are compared; no claim of future funding, atomic fills or "
    "net profit. Fees, FX, basis, collateral and margin require separate evidence.";

// The venue is quoted here, but `rate` goes in as raw JSON, so callers pass their own quotes for a
// decimal in text form. `extra` has to begin with a comma, as in ,"stream_id":"s2".
std::string funding(const char* venue, std::int64_t ts, const char* rate, const char* extra = "") {
  return std::string(R"({"kind":"funding","asset":"BTC","unit":"contract_notional","interval":"1h","venue":")") +
         venue + "\",\"ts_ms\":" + std::to_string(ts) + ",\"rate\":" + rate + extra + "}";
}

struct evaluated {
  json_array results;
  std::vector<std::string> events;
};

// The default size of 100 explains the expected notionals: a difference of 0.0002 gives 0.0200,
// with the four decimal places kept.
evaluated run(const std::vector<std::string>& rows, const char* size = "100") {
  json_array input;
  for (const auto& row : rows) input.push_back(J(row));
  evaluated out;
  evaluate_funding_and_basis(input, D(size), out.results, out.events);
  return out;
}

// The four quotes cover a plain ratio, a zero reference, an unreadable mark with a negative
// reference, and a quotient that does not terminate. All four must yield a row, since a missing
// ratio does not drop the quote.
TEST(EvaluateFundingAndBasis, BasisRows) {
  evaluated r = run({R"({"kind":"perp_quote","venue":"hl","asset":"BTC","unit":"u","mark_price":"101","reference_price":"100",)"
                     R"("indicative_funding_rate":"0.0001","timestamp_kind":"received_only","ts_ms":5})",
                     R"({"kind":"perp_quote","mark_price":101,"reference_price":0})",
                     R"({"kind":"perp_quote","mark_price":"abc","reference_price":"-3"})",
                     R"({"kind":"perp_quote","mark_price":"1","reference_price":"3","source_time_ms":4})"});
  ASSERT_EQ(r.results.size(), 4u);
  EXPECT_EQ(testing::compact(r.results[0]),
            R"({"analysis_kind":"mark_reference_basis","asset":"BTC","basis_ratio":"0.01",)"
            R"("indicative_funding_rate":"0.0001","mark_price":"101","reference_price":"100",)"
            R"("timestamp_kind":"received_only","ts_ms":5,"unit":"u","venue":"hl"})");
  EXPECT_EQ(testing::compact(r.results[1]),
            R"({"analysis_kind":"mark_reference_basis","asset":null,"basis_ratio":null,)"
            R"("indicative_funding_rate":null,"mark_price":101,"reference_price":0,)"
            R"("timestamp_kind":null,"ts_ms":null,"unit":null,"venue":null})");
  EXPECT_TRUE(r.results[2]["basis_ratio"].is_null());
  // (1 - 3) / 3 is -0.666..., rounded in the last place to 7. Both sides are parsed so that values
  // are compared, not text.
  EXPECT_EQ(decimal::parse(r.results[3]["basis_ratio"].as_string()), decimal::parse("-0.6666666666666666666666666667"));
  EXPECT_EQ(r.events, std::vector<std::string>{kNote});
}

TEST(EvaluateFundingAndBasis, FundingPairs) {
  // In the conflict case, venue a sends 0.010 and 0.01 for time 1, which are equal in value and
  // count as a duplicate. For time 2 it sends 0.01, 0.02 and 0.01: a conflict, then a duplicate of
  // the first rate. Time 2 is excluded, so time 1 alone remains: 0.010 - 0.005 = 0.005, times 100
  // is 0.500. One period of b is unmatched.
  struct {
    const char* name;
    std::vector<std::string> rows;
    const char* pairs;  // compact JSON of the pair rows
    // Leaves out the closing note, which the loop below adds. Among the bad records, five rows
    // give only four events: the last is accepted, with source_time_ms as its time, but has no
    // other venue to pair with.
    std::vector<std::string> events;
  } cases[] = {
      {"worked difference",
       {funding("a", 1, "\"0.0003\""), funding("a", 2, "\"0.0001\""), funding("b", 1, "\"0.0001\""),
        funding("b", 3, "\"0.0002\"")},
       R"([{"asset":"BTC","historical_rate_difference":"0.0002","matched_periods":1,"notional_scenario":"0.0200",)"
       R"("source_stream_a":"[null,null,\"unscoped\"]","source_stream_b":"[null,null,\"unscoped\"]",)"
       R"("unit_interval":"contract_notional|1h","unmatched_periods":2,"venue_a":"a","venue_b":"b"}])",
       {}},
      {"venues ordered alpha before zeta", {funding("zeta", 1, "\"0.01\""), funding("alpha", 1, "\"0.03\"")},
       R"([{"asset":"BTC","historical_rate_difference":"0.02","matched_periods":1,"notional_scenario":"2.00",)"
       R"("source_stream_a":"[null,null,\"unscoped\"]","source_stream_b":"[null,null,\"unscoped\"]",)"
       R"("unit_interval":"contract_notional|1h","unmatched_periods":0,"venue_a":"alpha","venue_b":"zeta"}])",
       {}},
      {"no common time", {funding("a", 1, "\"0.01\""), funding("b", 2, "\"0.01\""), funding("b", 3, "\"0.01\"")},
       R"([{"asset":"BTC","historical_rate_difference":null,"matched_periods":0,"notional_scenario":null,)"
       R"("source_stream_a":"[null,null,\"unscoped\"]","source_stream_b":"[null,null,\"unscoped\"]",)"
       R"("unit_interval":"contract_notional|1h","unmatched_periods":3,"venue_a":"a","venue_b":"b"}])",
       {}},
      {"one venue only", {funding("a", 1, "\"0.01\""), funding("a", 2, "\"0.01\"", R"(,"stream_id":"s2")")}, "[]", {}},
      {"identical rate deduplicated, conflict excluded",
       {funding("a", 1, "\"0.010\""), funding("a", 1, "\"0.01\""), funding("a", 2, "\"0.01\""),
        funding("a", 2, "\"0.02\""), funding("a", 2, "\"0.01\""), funding("b", 1, "\"0.005\""),
        funding("b", 2, "\"0.005\"")},
       R"([{"asset":"BTC","historical_rate_difference":"0.005","matched_periods":1,"notional_scenario":"0.500",)"
       R"("source_stream_a":"[null,null,\"unscoped\"]","source_stream_b":"[null,null,\"unscoped\"]",)"
       R"("unit_interval":"contract_notional|1h","unmatched_periods":1,"venue_a":"a","venue_b":"b"}])",
       {"identical_funding_timestamp_deduplicated", "conflicting_funding_timestamp_excluded",
        "identical_funding_timestamp_deduplicated"}},
      {"a series emptied by exclusion still pairs",
       {funding("a", 1, "\"0.01\""), funding("a", 1, "\"0.02\""), funding("b", 1, "\"0.01\"")},
       R"([{"asset":"BTC","historical_rate_difference":null,"matched_periods":0,"notional_scenario":null,)"
       R"("source_stream_a":"[null,null,\"unscoped\"]","source_stream_b":"[null,null,\"unscoped\"]",)"
       R"("unit_interval":"contract_notional|1h","unmatched_periods":1,"venue_a":"a","venue_b":"b"}])",
       {"conflicting_funding_timestamp_excluded"}},
      {"bad funding records",
       {funding("a", 1, "\"x\""), R"({"kind":"funding","asset":"BTC","unit":"u","interval":"1h","venue":"a","rate":"1"})",
        R"({"kind":"funding","asset":"BTC","unit":"u","interval":"","venue":"a","ts_ms":1,"rate":"1"})", R"({"kind":"funding","asset":"BTC","unit":"u","interval":"1h","venue":5,"ts_ms":1,"rate":"1"})",
        R"({"kind":"funding","asset":"BTC","unit":"u","interval":"1h","venue":"c","source_time_ms":1,"rate":"1"})"},
       "[]",
       {"funding_rate_or_time_missing", "funding_rate_or_time_missing", "funding_asset_unit_interval_missing",
        "funding_asset_unit_interval_missing"}},
  };
  for (const auto& c : cases) {
    evaluated r = run(c.rows);
    EXPECT_EQ(testing::compact(r.results), c.pairs) << c.name;
    // Works on a copy because the loop's case is const.
    std::vector<std::string> events = c.events;
    events.push_back(kNote);
    EXPECT_EQ(r.events, events) << c.name;
  }
}

// Three series come out in the order X/s1, X/s2, Y. The two X streams are not paired with each
// other, but each must still reach Y, which gives two rows.
TEST(EvaluateFundingAndBasis, StreamsOfOneVenuePairOnlyWithOtherVenues) {
  evaluated r = run({funding("X", 1, "\"0.01\"", R"(,"stream_id":"s1")"),
                     funding("X", 1, "\"0.01\"", R"(,"stream_id":"s2")"), funding("Y", 1, "\"0.01\"")});
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(testing::compact(r.results[0]["source_stream_a"]), R"("[null,null,\"s1\"]")");
  EXPECT_EQ(testing::compact(r.results[1]["source_stream_a"]), R"("[null,null,\"s2\"]")");
  EXPECT_EQ(testing::compact(r.results[0]["venue_b"]), R"("Y")");
  // Equal rates give a zero with the scale of the inputs, not null, because a common time was
  // found.
  EXPECT_EQ(testing::compact(r.results[0]["historical_rate_difference"]), R"("0.00")");
}

TEST(EvaluateFundingAndBasis, PairingStopsOnceTheOutputBudgetIsPassed) {
  std::vector<std::string> rows;
  // Counting from 1000 gives each name the same length, so byte order agrees with numeric order;
  // "v10" would sort before "v9".
  for (int i = 0; i < 200; ++i) rows.push_back(funding(std::string("v").append(std::to_string(1000 + i)).c_str(), 1, "\"0.0001\""));
  evaluated r = run(rows);
  // 200 venues make 19,900 pairs; the list stops one row past the budget,
  // so the kernel's cut to the first 10,000 rows and its event are unchanged.
  EXPECT_EQ(r.results.size(), kOutputBudgetRows + 1);
  EXPECT_EQ(testing::compact(r.results[0]["venue_a"]), R"("v1000")");
  EXPECT_EQ(testing::compact(r.results[0]["venue_b"]), R"("v1001")");
  // v1000 pairs with the 199 venues after it and fills indexes 0 to 198, so index 199 is the first
  // pair of v1001.
  EXPECT_EQ(testing::compact(r.results[199]["venue_a"]), R"("v1001")");
  EXPECT_EQ(testing::compact(r.results[199]["venue_b"]), R"("v1002")");
}

// Shows that the sum and the notional become null separately. A single time gives 10^18 - (-10^18)
// = 2 * 10^18, and multiplied by 10^9 that is 2 * 10^27, which still fits.
TEST(EvaluateFundingAndBasis, OverflowingSumsAreNull) {
  evaluated r = run({funding("a", 1, "\"1000000000000000000\""), funding("b", 1, "\"-1000000000000000000\"")},
                    "1000000000");
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(testing::compact(r.results[0]["historical_rate_difference"]), R"("2000000000000000000")");
  EXPECT_EQ(testing::compact(r.results[0]["notional_scenario"]), R"("2000000000000000000000000000")");
  std::vector<std::string> rows;
  // Fifty common times add up to 50 * 2 * 10^18 = 10^20, which fits. The product with 10^9 is
  // 10^29, which does not, so only the notional is null.
  for (int t = 0; t < 50; ++t) {
    rows.push_back(funding("a", t, "\"1000000000000000000\""));
    rows.push_back(funding("b", t, "\"-1000000000000000000\""));
  }
  r = run(rows, "1000000000");
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(testing::compact(r.results[0]["historical_rate_difference"]), R"("100000000000000000000")");
  EXPECT_TRUE(r.results[0]["notional_scenario"].is_null());
}

}  // namespace
}  // namespace varnoke::analysis
