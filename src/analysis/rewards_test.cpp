/*
 * Feeds one mixed list of records through the evaluation and checks which of them become rows,
 * which become events, and in what order.
 */
#include "analysis/rewards.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;

constexpr const char* kNote =
    "Market reward pools are not personal earnings; inventory exit is a depth scenario. "
    "Competition, eligibility and fees remain separate.";

// A book stands first in the input, yet the reward row must come first in the results. The last
// two books test refusals: one has no snapshot member, the other has bid and ask both at 0.5,
// which already counts as crossed. The delta record leaves neither row nor event.
TEST(EvaluateRewards, RewardRowsThenBookRows) {
  json_array rows = testing::rows_of(R"([
      {"kind":"book","snapshot":true,"venue":"p","asks":[["0.5","10"]],"bids":[["0.4","10"]]},
      {"kind":"reward","market_id":"m1","daily_pool":250,"minimum_size":"100","personal_reward":"9"},
      {"kind":"book","snapshot":false,"asks":[],"bids":[]},
      {"kind":"book","asks":[],"bids":[]},
      {"kind":"book","snapshot":true,"asks":[["0.5","1"]],"bids":[["0.5","1"]]},
      {"kind":"delta","snapshot":true,"asks":[],"bids":[]}])");
  json_array results;
  std::vector<std::string> events;
  evaluate_rewards(rows, D("5"), results, events);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(testing::compact(results[0]),
            R"({"daily_pool":250,"effective_at":null,"market_id":"m1","maximum_spread":null,)"
            R"("minimum_size":"100","personal_reward":null})");
  // Five tokens cost 5 x 0.5 = 2.5 to buy and bring 5 x 0.4 = 2.0 when sold.
  EXPECT_EQ(testing::compact(results[1]["buy_cost"]), R"("2.5")");
  EXPECT_EQ(testing::compact(results[1]["sell_proceeds"]), R"("2.0")");
  EXPECT_EQ(events, (std::vector<std::string>{"initial_snapshot_required", "initial_snapshot_required",
                                              "crossed_book", kNote}));
}

}  // namespace
}  // namespace varnoke::analysis
