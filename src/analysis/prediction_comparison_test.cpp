/*
 * Runs the comparison on small books built from a spec with defaults and checks the rows, their
 * amounts and the exact list of events. Cases start from a matching YES/NO pair and change the
 * members under test, so a wrong row count points at a particular filter. The closing sentence is
 * expected at the end of every event list, which also proves that a run adds no unexpected event.
 */
#include "analysis/prediction_comparison.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;
using testing::J;

// Spelled out again here, so that a change to the wording in the implementation fails these tests.
constexpr const char* kClosing =
    "Matching titles do not certify event equivalence; review rules and exceptional payouts. "
    "No executable arbitrage is certified.";

// The defaults describe one valid YES book. Venue and outcome are bare text that state() puts in
// quotes, while currency, unit and event id are raw JSON, so a case can pass a real null or an
// empty string.
struct book_spec {
  const char* venue = "poly";
  const char* outcome = "YES";
  std::int64_t ts = 1000;
  // Two levels of 100 tokens: a size up to 200 can be filled, and anything above 100 reaches the
  // second price.
  const char* asks = R"([["0.40","100"],["0.45","100"]])";
  // Inserted straight after the asks, so a non-empty value has to begin with a comma.
  const char* extra = "";
  const char* quote_currency = R"("USD")";
  const char* unit = R"("outcome_token")";
  const char* event_id = R"("e1")";
};

// Pastes the members together without escaping; a quote or backslash in venue or outcome would
// break the JSON. The bids stay empty, so a default book cannot be crossed.
json_value state(const book_spec& s) {
  std::string text = R"({"kind":"book","snapshot":true,"venue":")" + std::string(s.venue) + R"(","outcome":")" +
                     s.outcome + R"(","event_id":)" + s.event_id + R"(,"unit":)" + s.unit +
                     R"(,"quote_currency":)" + s.quote_currency + R"(,"ts_ms":)" + std::to_string(s.ts) +
                     R"(,"bids":[],"asks":)" + s.asks + s.extra + "}";
  return J(text);
}

struct comparison {
  json_array results;
  std::vector<std::string> events;
};

// The default size of 150 takes all of the first default ask level and half of the second, so the
// priced cost spans two levels.
comparison compare(const json_array& states, const char* parameters = "{}", const char* size = "150",
                   const json_array& rows = {}) {
  comparison out;
  compare_prediction_books(rows, states, D(size), J(parameters), out.results, out.events);
  return out;
}

// Buying 150 on side a costs 100 x 0.40 + 50 x 0.45 = 62.50, and on side b 150 x 0.55 = 82.50,
// together 145.00. Without a rate on b the gross stays and fee and net turn null. At size 250 both
// books are too thin, yet the row is still produced, with all three amounts null.
TEST(ComparePredictionBooks, WorkedPairExample) {
  book_spec a;
  a.extra = R"(,"fee_model":"flat_bps","fees_bps":"10")";
  book_spec b;
  b.venue = "kalshi";
  b.outcome = "NO";
  b.ts = 4000;
  b.asks = R"([["0.55","200"]])";
  b.extra = R"(,"fee_model":"flat_bps","fees_bps":"20")";
  // Copied before the fee members are cleared, so b keeps its rate for the other cases.
  book_spec b_no_rate = b;
  b_no_rate.extra = "";
  struct {
    const char* name;
    json_array states;
    const char* size;
    const char* gross;
    const char* fee;
    const char* net;
  } cases[] = {
      {"both rates", {state(a), state(b)}, "150", R"("145.00")", R"("0.2275")", R"("4.7725")"},
      {"no rate on b", {state(a), state(b_no_rate)}, "150", R"("145.00")", "null", "null"},
      {"a too thin", {state(a), state(b)}, "250", "null", "null", "null"},
  };
  for (const auto& c : cases) {
    comparison r = compare(c.states, "{}", c.size);
    ASSERT_EQ(r.results.size(), 1u) << c.name;
    const json_value& row = r.results[0];
    EXPECT_EQ(testing::compact(row["gross_acquisition_cost"]), c.gross) << c.name;
    EXPECT_EQ(testing::compact(row["assumed_fee_cost"]), c.fee) << c.name;
    EXPECT_EQ(testing::compact(row["conditional_net"]), c.net) << c.name;
    EXPECT_EQ(testing::compact(row["assumed_complementary_payout"]), std::string("\"") + c.size + "\"");
    EXPECT_EQ(testing::compact(row["time_skew_ms"]), "3000");
    // The books lie 3000 ms apart, inside the default limit, so the closing sentence stands alone.
    EXPECT_EQ(r.events, std::vector<std::string>{kClosing}) << c.name;
  }
  // Comparing the whole row as text catches a key that is added, dropped or renamed, which the
  // checks by member above would miss.
  comparison r = compare({state(a), state(b)});
  EXPECT_EQ(testing::compact(r.results[0]),
            R"({"actual_execution_verified":false,"analysis_kind":"complementary_payout_scenario",)"
            R"("assumed_complementary_payout":"150","assumed_fee_cost":"0.2275","conditional_net":"4.7725",)"
            R"("event_id":"e1","gross_acquisition_cost":"145.00","known_fee_cost":null,"quote_currency":"USD",)"
            R"("rule_equivalence":"unverified","size":"150","source_stream_a":"[null,null,\"unscoped\"]",)"
            R"("source_stream_b":"[null,null,\"unscoped\"]","time_skew_ms":3000,"unit":"outcome_token",)"
            R"("venue_a":"poly","venue_b":"kalshi"})");
}

// The limit is inclusive: 5000 pairs under the default, and 60000 pairs but 60001 does not when
// 100000 is requested and capped. The string, the negative, the fraction and 2^64 are unreadable
// and fall back to 5000, so a skew of 6000 fails. 2^64 - 1 still fits the type and is capped
// instead.
TEST(ComparePredictionBooks, TimeSkewParameter) {
  book_spec a;
  book_spec b;
  b.venue = "kalshi";
  // Lower case on purpose, so the pairs here also depend on the upper-casing of outcomes.
  b.outcome = "no";
  struct {
    std::int64_t skew;
    const char* parameters;
    bool paired;
  } cases[] = {
      {3000, "{}", true},
      {5000, "{}", true},
      {6000, "{}", false},
      {6000, R"({"max_time_skew_ms":10000})", true},
      {60000, R"({"max_time_skew_ms":100000})", true},
      {60001, R"({"max_time_skew_ms":100000})", false},
      {6000, R"({"max_time_skew_ms":"10000"})", false},
      {6000, R"({"max_time_skew_ms":-1})", false},
      {6000, R"({"max_time_skew_ms":2.5})", false},
      {6000, R"({"max_time_skew_ms":18446744073709551616})", false},
      {60000, R"({"max_time_skew_ms":18446744073709551615})", true},
      {1, R"({"max_time_skew_ms":0})", false},
  };
  for (const auto& c : cases) {
    b.ts = 1000 + c.skew;
    comparison r = compare({state(a), state(b)}, c.parameters);
    EXPECT_EQ(r.results.size(), c.paired ? 1u : 0u) << c.skew << " " << c.parameters;
    std::vector<std::string> events{kClosing};
    // The skew event is recorded during pairing and therefore comes before the closing sentence.
    if (!c.paired) events.insert(events.begin(), "non_synchronous_prediction_books");
    EXPECT_EQ(r.events, events) << c.skew << " " << c.parameters;
  }
}

TEST(ComparePredictionBooks, PairsPassedOverAndEvents) {
  book_spec yes;
  book_spec no;
  no.venue = "kalshi";
  no.outcome = "No";
  // Takes the spec by value and returns the changed copy, so one case cannot alter the base books
  // used by the next.
  auto with = [](book_spec s, auto change) {
    change(s);
    return s;
  };
  // The events field holds what is expected before the closing sentence. The crossed book (bid 0.6
  // over ask 0.55) and the unverified unit pass every identity filter, equal units included, and
  // are dropped by the cost walk without an event.
  struct {
    const char* name;
    json_array states;
    std::size_t rows;
    std::vector<std::string> events;
  } cases[] = {
      {"two YES books", {state(yes), state(with(no, [](book_spec& s) { s.outcome = "yes"; }))}, 0, {}},
      {"same venue", {state(yes), state(with(no, [](book_spec& s) { s.venue = "poly"; }))}, 0, {}},
      {"other event", {state(yes), state(with(no, [](book_spec& s) { s.event_id = R"("e2")"; }))}, 0, {}},
      {"empty event id",
       {state(with(yes, [](book_spec& s) { s.event_id = R"("")"; })),
        state(with(no, [](book_spec& s) { s.event_id = R"("")"; }))},
       0,
       {}},
      {"other unit", {state(yes), state(with(no, [](book_spec& s) { s.unit = R"("usd")"; }))}, 0, {}},
      {"crossed b",
       {state(yes), J(R"({"snapshot":true,"venue":"k","outcome":"NO","event_id":"e1","unit":"outcome_token",)"
                      R"("quote_currency":"USD","ts_ms":1000,"bids":[["0.6","1"]],"asks":[["0.55","1"]]})")},
       0,
       {}},
      {"unverified unit",
       {state(with(yes, [](book_spec& s) { s.unit = R"("unverified_contract_unit")"; })),
        state(with(no, [](book_spec& s) { s.unit = R"("unverified_contract_unit")"; }))},
       0,
       {}},
      {"currency missing on both",
       {state(with(yes, [](book_spec& s) { s.quote_currency = "null"; })),
        state(with(no, [](book_spec& s) { s.quote_currency = "null"; }))},
       0,
       {"prediction_quote_currency_unknown_or_different"}},
      {"currency differs",
       {state(yes), state(with(no, [](book_spec& s) { s.quote_currency = R"("EUR")"; }))},
       0,
       {"prediction_quote_currency_unknown_or_different"}},
      {"receipt-only book of another event",
       {state(yes), state(no),
        state(with(yes, [](book_spec& s) {
          // Three states make three pairs. The two that involve this book each record an event
          // although its event id differs, and the remaining YES/NO pair still gives its row.
          s.venue = "x";
          s.event_id = R"("e9")";
          s.extra = R"(,"timestamp_kind":"receipt_only")";
        }))},
       1,
       {"pair_source_time_unknown", "pair_source_time_unknown"}},
      {"lower-case and long-s outcomes", {state(with(yes, [](book_spec& s) { s.outcome = "ye\u017f"; })), state(no)}, 1, {}},
      {"fewer than two states", {state(yes)}, 0, {}},
  };
  for (const auto& c : cases) {
    comparison r = compare(c.states);
    EXPECT_EQ(r.results.size(), c.rows) << c.name;
    std::vector<std::string> events = c.events;
    events.push_back(kClosing);
    EXPECT_EQ(r.events, events) << c.name;
  }
}

// Rule rows come from the input rows and pair rows from the states, so the "book" record among the
// rows adds nothing and the total is two rules plus one pair.
TEST(ComparePredictionBooks, RuleReviewRowsComeFirst) {
  book_spec yes;
  book_spec no;
  no.venue = "kalshi";
  no.outcome = "NO";
  // The first rule omits most members, to show that they come out as null. The second claims
  // certified_equivalent as true, to show that the claim is not carried over.
  json_array rows = testing::rows_of(R"([{"kind":"rule","venue":"poly","label":"Will it?"},{"kind":"book"},
      {"kind":"rule","venue":"k","market_id":5,"event_id":"e1","settlement":{"a":1},"exceptional_payout":"x",
       "prior_note":null,"rule_version":"3","certified_equivalent":true}])");
  comparison r = compare({state(yes), state(no)}, "{}", "150", rows);
  ASSERT_EQ(r.results.size(), 3u);
  EXPECT_EQ(testing::compact(r.results[0]),
            R"({"analysis_kind":"rule_review","certified_equivalent":false,"event_id":null,)"
            R"("exceptional_payout":null,"label":"Will it?","market_id":null,"prior_note":null,)"
            R"("rule_version":null,"settlement":null,"venue":"poly"})");
  EXPECT_EQ(testing::compact(r.results[1]["certified_equivalent"]), "false");
  // A settlement given as an object is passed on whole, not turned into text.
  EXPECT_EQ(testing::compact(r.results[1]["settlement"]), R"({"a":1})");
  EXPECT_EQ(testing::compact(r.results[2]["analysis_kind"]), R"("complementary_payout_scenario")");
}

}  // namespace
}  // namespace varnoke::analysis
