/*
 * Tests the module table and drives its entries through their common run signature. The first
 * tests pin ids, notes and the number of rows and events each module gives for a tiny input. The
 * last two feed extreme numbers and randomly mixed members to the whole table, where the check is
 * that each run returns success. Each run gets fresh result and event lists, since the output
 * struct only refers to lists owned by the test.
 */
#include "analysis/modules.h"

#include <random>

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;
using testing::J;

// The joined ids pin both the names and their order. The lookups of "Perps" and of the empty id
// show that a near match or no text gives nullptr.
TEST(Modules, TenEntriesInRegistryOrder) {
  std::string ids;
  for (const module_entry& entry : module_entries()) ids += std::string(entry.id) + " ";
  EXPECT_EQ(ids, "economics prediction rewards perps ethfi xstocks weather history negrisk combo ");
  EXPECT_EQ(find_module("Perps"), nullptr);
  EXPECT_EQ(find_module(""), nullptr);
  ASSERT_NE(find_module("perps"), nullptr);
  EXPECT_EQ(find_module("perps")->id, "perps");
}

// A note in the wrong place would show up twice or not at all in a run, so the five modules that
// write their own are checked for an empty one.
TEST(Modules, KernelNotesOnlyWhereTheKernelAppendsThem) {
  const std::string replay_note =
      "Snapshot/delta replay is a cost scenario; compact data does not prove continuous event order or queue fills.";
  EXPECT_EQ(find_module("history")->kernel_note, replay_note);
  EXPECT_EQ(find_module("prediction")->kernel_note, replay_note);
  EXPECT_EQ(find_module("combo")->kernel_note,
            "No authenticated RFQ quote stream or fill evidence. Research directory only; analysis unavailable.");
  EXPECT_TRUE(find_module("economics")->kernel_note.starts_with("A refresh window is not"));
  EXPECT_TRUE(find_module("weather")->kernel_note.starts_with("Scores are separated by station"));
  for (const char* id : {"rewards", "perps", "ethfi", "xstocks", "negrisk"}) {
    EXPECT_TRUE(find_module(id)->kernel_note.empty()) << id;
  }
}

// The input holds one order book and one evidence row, so most modules see rows of kinds they must
// skip. The parameters give an evaluation time but no consent, which is why ethfi is left out of
// the table and checked below.
TEST(Modules, EntriesRunTheirModules) {
  json_array rows = testing::rows_of(R"([
      {"kind":"book","snapshot":true,"venue":"p","market_id":"m","unit":"usd","ts_ms":1,"asks":[["2","5"]],"bids":[]},
      {"kind":"economic_evidence","observed_at":"2025-01-01T00:00:00Z"}])");
  json_value parameters = J(R"({"evaluation_at_ms":1})");
  decimal size = D("1");
  // History gives one result and no event from the book. Prediction repeats that replay, so its
  // single event comes from the comparison step. For xstocks the event is the closing note, since
  // no row is a quote. The evidence row is dated after evaluation time 1 and still gets its audit
  // row.
  struct {
    const char* id;
    std::size_t results;
    std::size_t events;
  } cases[] = {{"history", 1, 0}, {"prediction", 1, 1}, {"rewards", 1, 1}, {"economics", 1, 0},
               {"weather", 1, 1}, {"xstocks", 0, 1},    {"negrisk", 0, 1}, {"perps", 0, 1},
               {"combo", 0, 0}};
  for (const auto& c : cases) {
    json_array results;
    std::vector<std::string> events;
    module_output out{results, events};
    ASSERT_TRUE(find_module(c.id)->run(module_input{rows, size, parameters}, out)) << c.id;
    EXPECT_EQ(results.size(), c.results) << c.id;
    EXPECT_EQ(events.size(), c.events) << c.id;
  }
  // Both failing runs share these lists, and the final checks show that neither of them appended
  // anything.
  json_array results;
  std::vector<std::string> events;
  module_output out{results, events};
  auto consent = find_module("ethfi")->run(module_input{rows, size, parameters}, out);
  EXPECT_EQ(consent ? "ok" : consent.error(), "account_consent_required");
  json_value no_time = J("{}");
  auto economics = find_module("economics")->run(module_input{rows, size, no_time}, out);
  EXPECT_EQ(economics ? "ok" : economics.error(), "evaluation_time_required");
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(events.empty());
}

// Every numeric member at or past the edges of what the readers accept.
TEST(Modules, HugeNumbersNeverCrash) {
  // Some entries carry their own quotes and become JSON strings, others become bare numbers, so
  // both ways of reading a decimal are met. 9223372036854775807 and -9223372036854775808 are the
  // signed 64-bit limits, and 18446744073709551615 is the unsigned one.
  const char* huge[] = {"\"1000000000000000000\"", "\"-1000000000000000000\"", "1000000000000000000.0000000001",
                        "\"0.0000000000000000000000000001\"", "\"79228162514264337593543950335\"",
                        "1e400", "\"-1E-400\"", "99999999999999999999999999999999999999",
                        "\"0.00000000000000000000000000000000001\"", "9223372036854775807", "-9223372036854775808",
                        "18446744073709551615"};
  // Each % is a place for a number. Rows come in related pairs, such as books for YES and NO of
  // one event or funding from venues a and b, so that steps which combine rows have something to
  // combine.
  const char* templates[] = {
      R"({"kind":"book","snapshot":true,"venue":"p","market_id":"m","unit":"usd","outcome":"YES","event_id":"e",)"
      R"("quote_currency":"USD","ts_ms":%,"sequence":%,"fee_model":"flat_bps","fees_bps":%,)"
      R"("asks":[[%,%],["1000000000000000000","1000000000000000000"]],"bids":[[%,%],["0.0000000000000000000000000001",%]]})",
      R"({"kind":"book","snapshot":true,"venue":"q","market_id":"m","unit":"usd","outcome":"NO","event_id":"e",)"
      R"("quote_currency":"USD","ts_ms":1,"fee_model":"flat_bps","fees_bps":"1000000000000000000",)"
      R"("asks":[["1000000000000000000","1000000000000000000"]],"bids":[]})",
      R"({"kind":"delta","venue":"p","market_id":"m","unit":"usd","outcome":"YES","quote_currency":"USD",)"
      R"("ts_ms":%,"sequence":%,"side":"ask","price":%,"size":%})",
      R"({"kind":"perp_quote","mark_price":%,"reference_price":%,"ts_ms":%})",
      R"({"kind":"funding","asset":"A","unit":"u","interval":"1h","venue":"a","ts_ms":1,"rate":%})",
      R"({"kind":"funding","asset":"A","unit":"u","interval":"1h","venue":"b","ts_ms":1,"rate":%})",
      R"({"kind":"cash_balance","venue":"v","account":"a","unit":"u","ts_ms":%,"balance":%})",
      R"({"kind":"cash_balance","venue":"v","account":"a","unit":"u","ts_ms":1,"balance":%})",
      R"({"kind":"cash_flow","venue":"v","account":"a","unit":"u","ts_ms":%,"flow_id":"f","amount":%})",
      R"({"kind":"equity_quote","asset":"A","unit":"u","price":%,"multiplier":%,"ts_ms":%,)"
      R"("multiplier_effective_at_ms":%,"multiplier_valid_until_ms":%})",
      R"({"kind":"payoff","scenario":%,"payouts":[%,%,"1000000000000000000"]})",
      R"({"kind":"forecast_label","probability":%,"observed":%,"frozen_at_ms":%,"target_ms":%,"label_at_ms":%})",
      R"({"kind":"economic_evidence","observed_at":"9999-12-31T23:59:59.999999999+23:59","expires_at":%})",
      R"({"kind":"reward","daily_pool":%})",
  };
  json_array rows;
  for (const char* number : huge) {
    for (std::string text : templates) {
      // Fills each place in the row with the same number. The loop ends because no number contains
      // a % itself. With 12 numbers and 14 templates this makes 168 rows; the book of venue q has
      // no place to fill and is added 12 times unchanged.
      for (std::size_t at; (at = text.find("%")) != std::string::npos;) text.replace(at, 1, number);
      rows.push_back(J(text));
    }
  }
  // Two sizes and two parameter sets run each module four times over the same rows. The evaluation
  // times are the two signed 64-bit limits, where adding or subtracting without a check could
  // overflow.
  for (const char* size_text : {"1000000000", "0.0000000000000000000000000001"}) {
    decimal size = D(size_text);
    for (const char* parameters :
         {R"({"account_consent":true,"evaluation_at_ms":9223372036854775807,"total_cost":"1000000000000000000",)"
          R"("total_fees":"1000000000000000000","max_time_skew_ms":18446744073709551615})",
          R"({"account_consent":true,"evaluation_at_ms":-9223372036854775808})"}) {
      json_value p = J(parameters);
      for (const module_entry& entry : module_entries()) {
        json_array results;
        std::vector<std::string> events;
        module_output out{results, events};
        EXPECT_TRUE(entry.run(module_input{rows, size, p}, out)) << entry.id;
      }
    }
  }
}

// Rows of every kind whose members hold values of any type, in any order of
// kinds, through every module: nothing may crash or fail but the two
// prerequisites.
TEST(Modules, RandomMembersNeverCrash) {
  // Each entry is a complete JSON text, quotes included, as it goes through J before it is set.
  // The list mixes wrong types with values that some members accept, so that rows can get past the
  // first checks.
  const char* values[] = {"null", "true", "false", "0", "-1", "1.5", "\"\"", "\"0.5\"", "\"-0\"", "[]", "{}",
                          "[[\"0.5\",\"1\"]]", "[{\"px\":\"0.5\",\"sz\":\"2\"}]", "[\"x\"]",
                          "\"2026-01-01T00:00:00Z\"", "\"bid\"", "\"ask\"", "\"outcome_token\"", "\"YES\"",
                          "\"NO\"", "\"flat_bps\"", "9223372036854775807", "1e30", "\"1000000000000000000\""};
  const char* kinds[] = {"book", "delta", "rule", "economic_evidence", "forecast_label", "cash_balance", "cash_flow",
                         "equity_quote", "payoff", "reward", "perp_quote", "funding"};
  const char* members[] = {"venue", "market_id", "outcome", "unit", "quote_currency", "ts_ms", "source_time_ms",
                           "sequence", "snapshot", "bids", "asks", "price", "size", "side", "fee_model", "fees_bps",
                           "event_id", "timestamp_kind", "observed_at", "expires_at", "probability", "observed",
                           "frozen_at_ms", "target_ms", "label_at_ms", "station", "model", "model_version",
                           "label_version", "account", "balance", "flow_id", "amount", "multiplier", "asset",
                           "multiplier_effective_at_ms", "multiplier_valid_until_ms", "scenario", "payouts",
                           "mark_price", "reference_price", "rate", "interval", "stream_id", "_provenance"};
  // The fixed seed makes the rows the same on each run of one build, so a failure can be repeated.
  std::mt19937 rng(11);
  // Consent and evaluation time are both given, so ethfi and economics have no reason to fail and
  // success can be required of the whole table.
  json_value parameters = J(R"({"account_consent":true,"evaluation_at_ms":1767000000000,"total_cost":"1",)"
                            R"("total_fees":"0","max_time_skew_ms":60000})");
  decimal size = D("2");
  for (int round = 0; round < 30; ++round) {
    json_array rows;
    for (int i = 0; i < 300; ++i) {
      json_value row = json_value::object();
      row.set("kind", kinds[rng() % std::size(kinds)]);
      // Twelve draws with repeats: a name drawn twice keeps its last value, so a row has at most
      // twelve members beside kind. The name and value draws are arguments of one call, whose
      // order C++ leaves open, so another compiler may produce other rows.
      for (int m = 0; m < 12; ++m) row.set(members[rng() % std::size(members)], J(values[rng() % std::size(values)]));
      rows.push_back(std::move(row));
    }
    // Each of the 30 rounds passes the same 300 rows to the modules in turn, with new lists for
    // each module.
    for (const module_entry& entry : module_entries()) {
      json_array results;
      std::vector<std::string> events;
      module_output out{results, events};
      EXPECT_TRUE(entry.run(module_input{rows, size, parameters}, out)) << entry.id;
    }
  }
}

}  // namespace
}  // namespace varnoke::analysis
