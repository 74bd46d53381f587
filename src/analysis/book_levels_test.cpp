/*
 * Feeds JSON sides through normalize_book_levels and compares the sorted levels or the error code
 * as one short text, then walks normalized sides for amounts and writes a level_map back to JSON.
 * Amounts are compared as text, since the scale of a result is part of what callers see.
 */
#include "analysis/book_levels.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;
using testing::J;

// Folds both outcomes into one string, so that a table row needs a single expected value. An empty
// side gives an empty text.
std::string levels_text(const Result<std::vector<price_level>>& levels) {
  if (!levels) return levels.error();
  std::string out;
  for (const price_level& level : *levels) {
    if (!out.empty()) out += ' ';
    out += level.price.to_string() + "/" + level.size.to_string();
  }
  return out;
}

struct normalize_case {
  const char* side;  // JSON text, "" for an absent member
  bool is_bid;
  const char* expected;  // "price/size ..." best first, or the error code
};

// Two cases mark the largest number accepted: 1000000000000000000 is read, one more is
// invalid_price. Exponents are accepted too, so 1e3 becomes 1000.
TEST(NormalizeBookLevels, AcceptsShapesSortsAndRefuses) {
  const normalize_case cases[] = {
      {"", true, "missing_book_levels"},
      {"null", true, "missing_book_levels"},
      {R"({"a":1})", true, "missing_book_levels"},
      {R"("[]")", false, "missing_book_levels"},
      {"[]", true, ""},
      {R"([["0.45","100"],["0.47","20"]])", true, "0.47/20 0.45/100"},
      {R"([["0.45","100"],["0.47","20"]])", false, "0.45/100 0.47/20"},
      {"[[0.45, 100]]", false, "0.45/100"},
      {R"([{"px":"abc","price":"0.4","sz":"5"}])", false, "0.4/5"},
      {R"([{"price":"0.4","size":"5"}])", false, "0.4/5"},
      {R"([["0.4","1","extra"]])", false, "0.4/1"},
      {R"([["0.4"]])", false, "invalid_size"},
      {R"([[null,"1"]])", false, "invalid_price"},
      {R"(["0.4"])", false, "invalid_price"},
      {R"([{}])", false, "invalid_price"},
      {R"([["0.4","1"],["x","1"]])", false, "invalid_price"},
      {R"([["-0.1","5"]])", false, "negative_level"},
      {R"([["0.4","-1"]])", false, "negative_level"},
      {R"([["0","5"]])", true, "0/5"},
      {R"([["0.4","0"]])", true, ""},
      {R"([["0.4","0"],["0.4","0.0"]])", true, ""},
      {R"([["0.50","10"],{"price":"0.5","size":"3"}])", true, "duplicate_price_level"},
      {R"([["0.5","1"],["0.1","1"],["0.2","1"],["0.500","2"]])", false, "duplicate_price_level"},
      {R"([["1000000000000000000","1"]])", false, "1000000000000000000/1"},
      {R"([["1000000000000000001","1"]])", false, "invalid_price"},
      {R"([["1e3","2"]])", false, "1000/2"},
  };
  for (const auto& c : cases) {
    json_value side = std::string_view(c.side).empty() ? json_value() : J(c.side);
    EXPECT_EQ(levels_text(normalize_book_levels(side, c.is_bid)), c.expected) << c.side;
  }
}

// Taking 100 costs 50 x 0.40 + 50 x 0.45 = 42.50. With 100.0 the remainder is 50.0, and 0.45 x
// 50.0 = 22.500 lifts the sum to three decimals. The side holds 150 in all, so 150.5 has no
// amount.
TEST(WalkLevels, ScaleFollowsTheAmountTaken) {
  auto asks = normalize_book_levels(J(R"([["0.40","50"],["0.45","100"]])"), false).value();
  struct {
    const char* quantity;
    const char* expected;  // "none" when the levels do not cover it
  } cases[] = {{"100", "42.50"}, {"150", "65.00"}, {"150.5", "none"}, {"50", "20.00"}, {"100.0", "42.500"}};
  for (const auto& c : cases) {
    auto amount = walk_levels(asks, D(c.quantity));
    EXPECT_EQ(amount ? amount->to_string() : "none", c.expected) << c.quantity;
  }
  EXPECT_FALSE(walk_levels({}, D("1")));
  // A zero quantity has no amount either, because the walk returns on an empty side before it
  // looks at the quantity.
  EXPECT_FALSE(walk_levels({}, D("0")));
}

TEST(WalkLevels, OverflowIsNone) {
  // The single product is 1e18 x 1e18 = 1e36, too large for a decimal.
  auto asks = normalize_book_levels(J(R"([["1000000000000000000","1000000000000000000"]])"), false).value();
  EXPECT_FALSE(walk_levels(asks, D("1000000000000000000")));
  // The two products are about 5e28 each.
  auto many = normalize_book_levels(
                  J(R"([["50000000000000","1000000000000000"],["50000000000001","1000000000000000"]])"), false)
                  .value();
  EXPECT_FALSE(walk_levels(many, D("2000000000000000")));  // each product fits, the sum passes 7.9e28
}

TEST(FormatLevels, LowestPriceFirstWithScalesKept) {
  // Filled highest price first, so the ascending output shows that the map sorts on insertion.
  level_map map;
  map.emplace(D("0.45"), price_level{D("0.45"), D("100")});
  map.emplace(D("0.40"), price_level{D("0.40"), D("50")});
  EXPECT_EQ(testing::compact(format_levels(map)), R"([["0.40","50"],["0.45","100"]])");
  EXPECT_EQ(testing::compact(format_levels({})), "[]");
}

}  // namespace
}  // namespace varnoke::analysis
