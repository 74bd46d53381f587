/*
 * Checks the cost row that walk_book_cost builds from one book record and a size, together with
 * the fee arithmetic and the decimal text the row relies on. Books are written as JSON text, run
 * through the function, and the members of the returned row are compared as compact JSON text, so
 * a change of scale such as 5.00 to 5.000 fails. Refused books are compared by error code, and
 * several of them break two rules at once to pin which one is reported first.
 */
#include "analysis/book_cost.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;
using testing::J;

// asks 0.40 x 100 and 0.50 x 100, bids 0.35 x 300
json_value example_book(std::string_view extra = "") {
  std::string text = R"({"kind":"book","snapshot":true,"venue":"poly","market_id":"m1","outcome":"Yes",)"
                     R"("unit":"outcome_token","quote_currency":"USD","ts_ms":1000,)"
                     R"("asks":[["0.40","100"],["0.50","100"]],"bids":[["0.35","300"]])";
  // The extra text goes in just before the closing brace, so it must begin with a comma and hold
  // whole members. Left empty, the book has no fee settings.
  text += extra;
  text += "}";
  return J(text);
}

// Size 150 buys 100 x 0.40 + 50 x 0.50 = 65.00 and sells 150 x 0.35 = 52.50, a spread of 12.50.
// With fees_bps 10 the fee is (65.00 + 52.50) x 10 / 10000 = 0.1175. Size 250 exceeds the 200 on
// the ask side, so buy cost, spread and fee are null, while the 300 on the bid side still yields
// 87.50.
TEST(WalkBookCost, WorkedExamples) {
  struct {
    const char* size;
    const char* extra;
    const char* buy;
    const char* sell;
    const char* spread;
    const char* fee;
    const char* fee_model;
    bool depth;
  } cases[] = {
      {"150", "", "\"65.00\"", "\"52.50\"", "\"12.50\"", "null", "\"unknown\"", true},
      {"250", "", "null", "\"87.50\"", "null", "null", "\"unknown\"", false},
      {"250", R"(,"fee_model":"flat_bps","fees_bps":10)", "null", "\"87.50\"", "null", "null",
       "\"flat_bps_user_assumption\"", false},
      {"150", R"(,"fee_model":"flat_bps","fees_bps":10)", "\"65.00\"", "\"52.50\"", "\"12.50\"", "\"0.1175\"",
       "\"flat_bps_user_assumption\"", true},
      {"150", R"(,"fee_model":"flat_bps","fees_bps":"0")", "\"65.00\"", "\"52.50\"", "\"12.50\"", "\"0.00\"",
       "\"flat_bps_user_assumption\"", true},
      {"150", R"(,"fee_model":"flat_bps","fees_bps":-1)", "\"65.00\"", "\"52.50\"", "\"12.50\"", "null",
       "\"unknown\"", true},
      {"150", R"(,"fee_model":"FLAT_BPS","fees_bps":10)", "\"65.00\"", "\"52.50\"", "\"12.50\"", "null",
       "\"unknown\"", true},
      {"150", R"(,"fees_bps":10)", "\"65.00\"", "\"52.50\"", "\"12.50\"", "null", "\"unknown\"", true},
      {"100.0", "", "\"40.000\"", "\"35.000\"", "\"5.000\"", "null", "\"unknown\"", true},
      {"100", "", "\"40.00\"", "\"35.00\"", "\"5.00\"", "null", "\"unknown\"", true},
  };
  // A fee is assumed only when fee_model is exactly flat_bps and the rate is not negative:
  // FLAT_BPS, -1 or a rate without a model give a null fee and the model "unknown". A zero rate
  // counts as a rate and gives 0.00, not null.
  for (const auto& c : cases) {
    auto row = walk_book_cost(example_book(c.extra), D(c.size));
    ASSERT_TRUE(row) << row.error();
    std::string where = std::string(c.size) + c.extra;
    EXPECT_EQ(testing::compact((*row)["buy_cost"]), c.buy) << where;
    EXPECT_EQ(testing::compact((*row)["sell_proceeds"]), c.sell) << where;
    EXPECT_EQ(testing::compact((*row)["roundtrip_spread"]), c.spread) << where;
    EXPECT_EQ(testing::compact((*row)["assumed_fee_cost"]), c.fee) << where;
    EXPECT_EQ(testing::compact((*row)["fee_model"]), c.fee_model) << where;
    // One short side is enough to make this false: 250 fits the bids but not the asks.
    EXPECT_EQ((*row)["depth_sufficient"].is_true(), c.depth) << where;
    // The size keeps the scale it was given. The extra digit of 100.0 also reaches the costs,
    // 40.000 against 40.00 for 100.
    EXPECT_EQ(testing::compact((*row)["size"]), testing::quoted(c.size));
    // An assumed rate is not a known fee, so these two members stay the same in the cases that set
    // a fee model.
    EXPECT_TRUE((*row)["known_fee_cost"].is_null());
    EXPECT_EQ(testing::compact((*row)["fees_known"]), "false");
  }
}

// Comparing the whole text fixes the names, order and JSON types of the members. Here ts_ms is
// taken from source_time_ms, market_id stays a number, and source_stream is a JSON array held as
// text.
TEST(WalkBookCost, WholeRowHasTwentyMembers) {
  json_value book = J(R"({"snapshot":true,"venue":"k","market_id":7,"outcome":null,"unit":"usd",)"
                      R"("timestamp_kind":"exchange","quote_currency":"USD","rule_equivalence":"unverified",)"
                      R"("_as_of_object_id":"obj2","_initial_snapshot_object_id":"obj1","source_time_ms":77,)"
                      R"("stream_id":"s","_provenance":{"provider":"p","source_type":"file"},)"
                      R"("asks":[],"bids":[]})");
  // Two empty sides are a book without depth, not a refusal, so the row is still built with null
  // costs.
  auto row = walk_book_cost(book, D("5"));
  ASSERT_TRUE(row);
  EXPECT_EQ(testing::compact(*row),
            R"({"assumed_fee_cost":null,"buy_cost":null,"depth_sufficient":false,"fee_model":"unknown",)"
            R"("fees_known":false,"initial_snapshot_object_id":"obj1","known_fee_cost":null,"market_id":7,)"
            R"("outcome":null,"quote_currency":"USD","roundtrip_spread":null,"rule_equivalence":"unverified",)"
            R"("sell_proceeds":null,"size":"5","source_object_id":"obj2","source_stream":"[\"p\",\"file\",\"s\"]",)"
            R"("timestamp_kind":"exchange","ts_ms":77,"unit":"usd","venue":"k"})");
}

// The snapshot flag is checked first, then the asks, then the bids, then crossing, and last the
// unit and its price range. So a crossed book of unknown unit reports crossed_book, and asks of
// 1.2 under bids of 1.3 do so before the outcome_token limit of 1 is applied.
TEST(WalkBookCost, RefusalsInOrder) {
  struct {
    const char* book;
    const char* expected;  // code, or "row"
  } cases[] = {
      {R"({"snapshot":"true","asks":[],"bids":[]})", "initial_snapshot_required"},
      {R"({"asks":[],"bids":[]})", "initial_snapshot_required"},
      {R"({"snapshot":true,"bids":[]})", "missing_book_levels"},
      {R"({"snapshot":true,"asks":[["x","1"]],"bids":[["-1","1"]]})", "invalid_price"},
      {R"({"snapshot":true,"asks":[],"bids":[["0.5","1"],["0.50","1"]]})", "duplicate_price_level"},
      {R"({"snapshot":true,"asks":[["0.5","1"]],"bids":[["0.5","1"]]})", "crossed_book"},
      {R"({"snapshot":true,"asks":[["0.5","1"]],"bids":[["0.49","1"]]})", "row"},
      {R"({"snapshot":true,"unit":"unknown","asks":[["0.5","1"]],"bids":[["0.6","1"]]})", "crossed_book"},
      {R"({"snapshot":true,"unit":"outcome_token","asks":[["1.2","1"]],"bids":[["1.3","1"]]})", "crossed_book"},
      {R"({"snapshot":true,"unit":"outcome_token","asks":[["1","1"]],"bids":[]})", "row"},
      {R"({"snapshot":true,"unit":"outcome_token","asks":[],"bids":[["1.0001","1"]]})",
       "binary_price_out_of_range"},
      {R"({"snapshot":true,"unit":"usd","asks":[],"bids":[["1.0001","1"]]})", "row"},
      {R"({"snapshot":true,"unit":"unverified_contract_unit","asks":[],"bids":[]})", "unverified_unit"},
      {R"({"snapshot":true,"unit":"unverified","asks":[],"bids":[]})", "unverified_unit"},
      {R"({"snapshot":true,"unit":"unknown","asks":[],"bids":[]})", "unverified_unit"},
      {R"({"snapshot":true,"unit":"Unknown","asks":[],"bids":[]})", "row"},
      {R"({"snapshot":true,"unit":7,"asks":[],"bids":[]})", "row"},
      {R"({"snapshot":true,"unit":"outcome_token","asks":[["1.5","1"]],"bids":[]})", "binary_price_out_of_range"},
      {"[1]", "initial_snapshot_required"},
  };
  // Equal best prices already count as crossed, while 0.49 under 0.5 passes. A price of exactly 1
  // is allowed for outcome_token, and unit names are matched by case, so "Unknown" gives a row.
  for (const auto& c : cases) {
    auto row = walk_book_cost(J(c.book), D("1"));
    EXPECT_EQ(row ? "row" : row.error(), c.expected) << c.book;
  }
}

TEST(FlatFeeCost, OneSumOneProductOneQuotient) {
  EXPECT_EQ(flat_fee_cost(D("65.00"), D("52.50"), D("10"))->to_string(), "0.1175");
  // Rounding each leg's fee separately would differ from the one quotient here.
  EXPECT_EQ(flat_fee_cost(D("0.5"), D("0.5"), D("1"))->to_string(), "0.0001");
  // Both amounts are negative, so their sum is -9e28, beyond the decimal range of about 7.9e28,
  // and the result is none.
  EXPECT_FALSE(flat_fee_cost(D("50000000000000000000000000000").negate(), D("-40000000000000000000000000000"),
                             D("1")));
  // Here the sum fits, but 1e21 x 1e18 = 1e39 does not.
  EXPECT_FALSE(flat_fee_cost(D("1000000000000000000000"), D("0"), D("1000000000000000000")));
}

TEST(DecimalText, KeepsScale) {
  EXPECT_EQ(decimal_text(D("50.00")), "50.00");
  EXPECT_EQ(decimal_text(D("-0.5")), "-0.5");
  EXPECT_EQ(decimal_text(D("100")), "100");
}

}  // namespace
}  // namespace varnoke::analysis
