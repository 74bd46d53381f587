/*
 * Runs reconcile_account_cash over small sets of balance and flow rows built as JSON text, and
 * checks its status, result rows and quality events. The helpers fix one venue, account and unit,
 * so rows share a group unless a case adds stream or provenance members. Expected decimals are
 * compared as text, scale included, and the order of events matters.
 */
#include "analysis/cash_reconciliation.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::J;

// Repeats the closing note word for word, so a change to its wording has to be made here as well.
constexpr const char* kNote =
    "A reconciled cash equation is not proof of two-leg trading profit. "
    "Missing pages and unclassified cash flows remain unknown.";
constexpr const char* kConsent = R"({"account_consent":true})";

// The amount is pasted in as raw JSON: "\"100\"" makes a text and 5.0 a number. Extra members must
// begin with a comma.
std::string balance(std::int64_t ts, const char* amount, const char* extra = "") {
  return R"({"kind":"cash_balance","venue":"ethfi","account":"0xabc","unit":"USDC","ts_ms":)" + std::to_string(ts) +
         ",\"balance\":" + amount + extra + "}";
}

std::string flow(std::int64_t ts, const char* id, const char* amount, const char* extra = "") {
  std::string out = R"({"kind":"cash_flow","venue":"ethfi","account":"0xabc","unit":"USDC","ts_ms":)" +
                    std::to_string(ts);
  // A null pointer leaves the member out altogether, which differs from an empty id given as
  // "\"\"".
  if (id) out += std::string(",\"flow_id\":") + id;
  if (amount) out += std::string(",\"amount\":") + amount;
  return out + extra + "}";
}

struct reconciled {
  Status status;
  json_array results;
  std::vector<std::string> events;
};

// Each call starts with empty outputs, so whatever they hold afterwards came from this run.
reconciled run(const std::vector<std::string>& rows, const char* parameters = kConsent) {
  json_array input;
  for (const auto& row : rows) input.push_back(J(row));
  reconciled out;
  out.status = reconcile_account_cash(input, J(parameters), out.results, out.events);
  return out;
}

// Values that merely look true are refused. The empty results and events show that the refusal
// comes before any row is handled, without even the closing note.
TEST(ReconcileAccountCash, ConsentIsRequired) {
  for (const char* parameters : {"{}", R"({"account_consent":"true"})", R"({"account_consent":1})"}) {
    reconciled r = run({balance(1, "\"100\""), balance(2, "\"100\"")}, parameters);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error(), "account_consent_required");
    EXPECT_TRUE(r.results.empty());
    EXPECT_TRUE(r.events.empty());
  }
}

// Rows come in out of time order. The flow at 1000 falls on the opening time and the one at 2001
// after the close, so two remain: 50 - 0.25 = 49.75, and 130.00 - 100.00 - 49.75 = -19.75. The
// asserted coverage shows up in its own member while coverage_complete stays false.
TEST(ReconcileAccountCash, WorkedReconciliation) {
  reconciled r = run({balance(2000, "\"130.00\""), flow(1000, "\"start\"", "\"99\""), balance(1000, "\"100.00\""),
                      flow(1500, "\"dep\"", "\"50\""), flow(2000, "\"fee\"", "\"-0.25\""),
                      flow(2001, "\"late\"", "\"7\"")},
                     R"({"account_consent":true,"coverage_complete":true})");
  ASSERT_TRUE(r.status);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(testing::compact(r.results[0]),
            R"({"account":"[redacted]","closing_balance":"130.00","coverage_complete":false,)"
            R"("coverage_complete_user_asserted":true,"end_ms":2000,"flow_count":2,"opening_balance":"100.00",)"
            R"("residual":"-19.75","signed_flows":"49.75","source_stream":"[null,null,\"unscoped\"]",)"
            R"("start_ms":1000,"unit":"USDC","venue":"ethfi"})");
  EXPECT_EQ(r.events, std::vector<std::string>{kNote});
}

// In the duplicate case the second amount, 5.0, replaces "5", so the sum prints as 5.0 and the
// residual as 5 - 0 - 5.0 = 0.0, while flow_count is still 2. In the conflict case 5 against 7 is
// a conflict and the next 7 a duplicate, and both sums stay null. Flows of another stream or
// provider are not counted, which leaves the full change of 5 as residual.
TEST(ReconcileAccountCash, GroupAndFlowCases) {
  struct {
    const char* name;
    std::vector<std::string> rows;
    const char* signed_flows;  // nullptr: no row expected
    const char* residual;
    int flow_count;
    std::vector<std::string> events;
  } cases[] = {
      {"one balance row", {balance(1, "\"1\"")}, nullptr, nullptr, 0, {"cash_identity_or_open_close_missing"}},
      {"no unit",
       {R"({"kind":"cash_balance","venue":"v","account":"a","ts_ms":1,"balance":"1"})",
        R"({"kind":"cash_balance","venue":"v","account":"a","ts_ms":2,"balance":"1"})"},
       nullptr, nullptr, 0, {"cash_identity_or_open_close_missing"}},
      {"closing balance unreadable", {balance(1, "\"1\""), balance(2, "\"x\"")}, nullptr, nullptr, 0,
       {"cash_balance_or_time_missing"}},
      {"opening row without a time",
       {R"({"kind":"cash_balance","venue":"ethfi","account":"0xabc","unit":"USDC","balance":"1"})",
        balance(2, "\"1\"")},
       nullptr, nullptr, 0, {"cash_balance_or_time_missing"}},
      {"equal times, different balances", {balance(5, "\"100\""), balance(5, "\"101\"")}, nullptr, nullptr, 0,
       {"cash_ambiguous_open_close"}},
      {"equal texts at one time, later close", {balance(5, "\"100\""), balance(5, "\"100\""), balance(9, "\"100\"")},
       "0", "0", 0, {}},
      {"100 and 100.0 at one time differ",
       {balance(5, "\"100\""), balance(5, "\"100.0\""), balance(9, "\"100\"")}, nullptr, nullptr, 0,
       {"cash_ambiguous_open_close"}},
      {"flow at start is out, at end is in",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(10, "\"a\"", "\"1\""), flow(20, "\"b\"", "\"5\"")}, "5",
       "0", 1, {}},
      {"another stream is not counted",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(15, "\"a\"", "\"5\"", R"(,"stream_id":"other")"),
        flow(15, "\"b\"", "\"1\"", R"(,"_provenance":{"provider":"x"})")},
       "0", "5", 0, {}},
      {"duplicate id with equal amounts",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(15, "\"a\"", "\"5\""), flow(16, "\"a\"", "5.0")}, "5.0",
       "0.0", 2, {"cash_flow_deduplicated"}},
      {"conflict then duplicate",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(11, "\"a\"", "\"5\""), flow(12, "\"a\"", "\"7\""),
        flow(13, "\"a\"", "\"7\"")},
       nullptr, nullptr, 3, {"cash_flow_conflict", "cash_flow_deduplicated"}},
      {"amount against none is a conflict",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(11, "\"a\"", nullptr), flow(12, "\"a\"", "\"7\"")}, nullptr,
       nullptr, 2, {"cash_flow_conflict"}},
      {"two missing amounts are duplicates",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(11, "\"a\"", nullptr), flow(12, "\"a\"", "\"x\"")}, nullptr,
       nullptr, 2, {"cash_flow_deduplicated"}},
      {"a flow without amount, no event", {balance(10, "\"0\""), balance(20, "\"5\""), flow(15, "\"a\"", nullptr)},
       nullptr, nullptr, 1, {}},
      {"flow ids missing or empty",
       {balance(10, "\"0\""), balance(20, "\"5\""), flow(15, nullptr, "\"1\""), flow(16, "\"\"", "\"1\""),
        flow(17, "5", "\"1\"")},
       nullptr, nullptr, 3, {"cash_flow_id_missing", "cash_flow_id_missing", "cash_flow_id_missing"}},
  };
  for (const auto& c : cases) {
    reconciled r = run(c.rows);
    ASSERT_TRUE(r.status) << c.name;
    std::vector<std::string> events = c.events;
    // The note closes every successful run, so it is added here and not repeated in each case.
    events.push_back(kNote);
    EXPECT_EQ(r.events, events) << c.name;
    // A group event stands in for the group's row; flow events come with it.
    const bool expect_row = c.events.empty() || c.events[0].rfind("cash_flow", 0) == 0;
    // Decided by the first expected event alone: a case that expects no event, or one starting
    // with cash_flow, must give a row.
    if (!expect_row) {
      EXPECT_TRUE(r.results.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r.results.size(), 1u) << c.name;
    // For a case that does give a row, a null pointer stands for a JSON null in it, as when a flow
    // has no amount.
    EXPECT_EQ(testing::compact(r.results[0]["signed_flows"]),
              c.signed_flows ? testing::quoted(c.signed_flows) : "null")
        << c.name;
    EXPECT_EQ(testing::compact(r.results[0]["residual"]), c.residual ? testing::quoted(c.residual) : "null")
        << c.name;
    EXPECT_EQ(testing::compact(r.results[0]["flow_count"]), std::to_string(c.flow_count)) << c.name;
    // The input account is 0xabc, and it must not reach the output.
    EXPECT_EQ(testing::compact(r.results[0]["account"]), R"("[redacted]")");
  }
}

// Rows of the two groups are interleaved, with venue b first. Venue is compared before account, so
// a/z comes ahead of b/a. Without flows the residuals are the plain changes, 2 - 1 = 1 and 3 - 1 =
// 2.
TEST(ReconcileAccountCash, GroupsInKeyOrder) {
  reconciled r = run({R"({"kind":"cash_balance","venue":"b","account":"a","unit":"u","ts_ms":1,"balance":"1"})",
                      R"({"kind":"cash_balance","venue":"a","account":"z","unit":"u","ts_ms":1,"balance":"1"})",
                      R"({"kind":"cash_balance","venue":"b","account":"a","unit":"u","ts_ms":2,"balance":"3"})",
                      R"({"kind":"cash_balance","venue":"a","account":"z","unit":"u","ts_ms":3,"balance":"2"})"});
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(testing::compact(r.results[0]["venue"]), R"("a")");
  EXPECT_EQ(testing::compact(r.results[0]["residual"]), R"("1")");
  EXPECT_EQ(testing::compact(r.results[1]["venue"]), R"("b")");
  EXPECT_EQ(testing::compact(r.results[1]["residual"]), R"("2")");
}

}  // namespace
}  // namespace varnoke::analysis
