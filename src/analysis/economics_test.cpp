/*
 * Checks the evidence audit from JSON text in to JSON values out. The evidence helper builds one
 * row with default members, run parses a list of such rows and evaluates them at a given time, and
 * the tests compare the resulting members. They cover which evaluation times are accepted, the
 * edges of the refresh window, the full shape of an audit row, and the choice of the predecessor
 * when observations arrive out of time order.
 */
#include "analysis/economics.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::J;

// The tests place their observations and expiries around this instant, in milliseconds.
constexpr std::int64_t kTenOClock = 1767002400000;  // 2025-12-29T10:00:00Z

// The observed and expires arguments are raw JSON, so a text must bring its own quotes and a bare
// 5 gives a number. A null pointer leaves the member out.
std::string evidence(const char* object_id, const char* observed, const char* expires, const char* extra = "") {
  std::string out = R"({"kind":"economic_evidence","venue":"kraken","operation":"fees","request_fingerprint":"f1",)"
                    R"("adapter_version":"economics-observation-1","raw_sha256":"r1","review_projection_sha256":"p1",)"
                    R"("_provenance":{"provider":"kraken","source_type":"api","object_id":")";
  out += object_id;
  out += "\"}";
  if (observed) out += std::string(",\"observed_at\":") + observed;
  if (expires) out += std::string(",\"expires_at\":") + expires;
  json_value row = J(out + "}");
  if (*extra) {
    // The text in extra starts with a comma, which is skipped here to form an object of its own.
    // Setting the members one by one replaces defaults such as raw_sha256 instead of repeating the
    // name in the row.
    json_value members = J(std::string("{") + (extra + 1) + "}");
    for (const auto& [key, value] : members.as_object()) row.set(key, value);
  }
  return to_compact_json(row);
}

// A failed evaluation is recorded by the expectation and yields an empty array, so callers check
// the size before they index.
json_array run(const std::vector<std::string>& rows, std::int64_t evaluation) {
  json_array input;
  for (const auto& row : rows) input.push_back(J(row));
  auto out = evaluate_economic_evidence(input, J("{\"evaluation_at_ms\":" + std::to_string(evaluation) + "}"));
  EXPECT_TRUE(out) << out.error();
  return out.value_or(json_array{});
}

// 1000.0 and 1E3 are whole by value but not written as plain digits, and 9223372036854775808 is
// one past the signed 64-bit maximum. An empty row list does not hide the error, since the time is
// checked first.
TEST(EvaluateEconomicEvidence, EvaluationTimeMustBeAnInteger) {
  for (const char* parameters : {"{}", R"({"evaluation_at_ms":"1000"})", R"({"evaluation_at_ms":1000.0})",
                                 R"({"evaluation_at_ms":1E3})", R"({"evaluation_at_ms":null})", "[]",
                                 R"({"evaluation_at_ms":9223372036854775808})"}) {
    auto out = evaluate_economic_evidence({}, J(parameters));
    EXPECT_EQ(out ? "ok" : out.error(), "evaluation_time_required") << parameters;
  }
  EXPECT_TRUE(evaluate_economic_evidence({}, J(R"({"evaluation_at_ms":-5})")));
}

TEST(EvaluateEconomicEvidence, RefreshStatus) {
  struct {
    const char* observed;
    const char* expires;
    std::int64_t evaluation;
    const char* status;
  } cases[] = {
      {R"("2025-12-29T10:00:00Z")", R"("2025-12-29T11:00:00Z")", kTenOClock, "within_refresh_window"},
      {R"("2025-12-29T09:00:00Z")", R"("2025-12-29T10:00:00Z")", kTenOClock, "expired"},
      {R"("2025-12-29T09:00:00Z")", R"("2025-12-29 09:00:00+00:00")", kTenOClock, "time_or_ttl_unknown"},
      {R"("2025-12-29T09:00:00Z")", R"("2025-12-29T08:00:00Z")", kTenOClock, "time_or_ttl_unknown"},
      {R"("2025-12-29T10:00:00.001Z")", R"("2025-12-29T11:00:00Z")", kTenOClock, "future_observation_excluded"},
      {R"("2025-12-29T10:00:00.001Z")", "5", kTenOClock, "future_observation_excluded"},
      {R"("2025-12-29T09:00:00Z")", nullptr, kTenOClock, "time_or_ttl_unknown"},
      {nullptr, R"("2025-12-29T11:00:00Z")", kTenOClock, "time_or_ttl_unknown"},
      {R"("yesterday")", R"("2025-12-29T11:00:00Z")", kTenOClock, "time_or_ttl_unknown"},
      {R"("2025-12-29t10:00:00+01:00")", R"("2025-12-29T10:00:00.0009Z")", kTenOClock, "expired"},
  };
  for (const auto& c : cases) {
    json_array out = run({evidence("o1", c.observed, c.expires)}, c.evaluation);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["refresh_status"].as_string(), c.status)
        << (c.observed ? c.observed : "-") << " " << (c.expires ? c.expires : "-");
  }
}

// The input claims a certified fee and a net profit of 5, and both must be overwritten. The rule
// row is skipped, so three inputs give two outputs; the bare evidence row shows that a missing
// _provenance reads as null.
TEST(EvaluateEconomicEvidence, AuditRowReplacesFixedMembersAndDropsProvenance) {
  json_array out = run({evidence("o1", R"("2025-12-29T10:00:00Z")", R"("2025-12-29T11:00:00Z")",
                                 R"(,"account_fee_certified":true,"net_profit":"5","review_projection":{"x":1})"),
                        R"({"kind":"rule"})", R"({"kind":"economic_evidence"})"},
                       kTenOClock);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(testing::compact(out[0]),
            R"({"account_fee_certified":false,"adapter_version":"economics-observation-1",)"
            R"("analysis_kind":"fees_rewards_evidence_audit","evaluation_at_ms":1767002400000,)"
            R"("expires_at":"2025-12-29T11:00:00Z","kind":"economic_evidence","net_profit":null,)"
            R"("observed_at":"2025-12-29T10:00:00Z","operation":"fees","original_response_changed":null,)"
            R"("personal_reward":null,"previous_object_id":null,"raw_sha256":"r1","refresh_status":)"
            R"("within_refresh_window","request_fingerprint":"f1","review_projection":{"x":1},)"
            R"("review_projection_changed":null,"review_projection_sha256":"p1","source_object_id":"o1",)"
            R"("usable_for_certified_net_profit":false,"venue":"kraken"})");
  EXPECT_EQ(testing::compact(out[1]["source_object_id"]), "null");
  EXPECT_EQ(testing::compact(out[1]["refresh_status"]), R"("time_or_ttl_unknown")");
}

// Evaluated at 11:00. The rows at 9:00 and 9:30 are older than the one at 10:00, the row at 12:00
// is in the future and the undated one has no time, so "ten" stays the predecessor throughout.
// "ten-again" has an equal time and replaces it, which the next row shows.
TEST(EvaluateEconomicEvidence, PreviousObservationIsTheLatestUsableOne) {
  const char* expires = R"("2025-12-30T00:00:00Z")";
  json_array out = run(
      {
          evidence("ten", R"("2025-12-29T10:00:00Z")", expires),
          evidence("nine", R"("2025-12-29T09:00:00Z")", expires, R"(,"raw_sha256":"r2")"),
          evidence("nine-thirty", R"("2025-12-29T09:30:00Z")", expires, R"(,"adapter_version":"other")"),
          evidence("future", R"("2025-12-29T12:00:00Z")", expires),
          evidence("undated", nullptr, expires, R"(,"review_projection_sha256":"p2")"),
          evidence("ten-again", R"("2025-12-29T10:00:00Z")", expires, R"(,"raw_sha256":"r2")"),
          evidence("after-equal", R"("2025-12-29T08:00:00Z")", expires),
          evidence("other-key", R"("2025-12-29T10:00:00Z")", expires, R"(,"request_fingerprint":"f2")"),
      },
      kTenOClock + 3600000);
  // Row 1 differs from "ten" in the raw digest only. Row 2 has another adapter version, so its
  // flags are null although a predecessor is named. Row 4 differs in the projection only, and row
  // 7 has a new fingerprint and so no predecessor.
  struct {
    const char* previous;
    const char* raw_changed;
    const char* projection_changed;
  } expected[] = {
      {"null", "null", "null"},     {R"("ten")", "true", "false"},      {R"("ten")", "null", "null"},
      {R"("ten")", "false", "false"}, {R"("ten")", "false", "true"},      {R"("ten")", "true", "false"},
      {R"("ten-again")", "true", "false"}, {"null", "null", "null"},
  };
  ASSERT_EQ(out.size(), std::size(expected));
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(testing::compact(out[i]["previous_object_id"]), expected[i].previous) << i;
    EXPECT_EQ(testing::compact(out[i]["original_response_changed"]), expected[i].raw_changed) << i;
    EXPECT_EQ(testing::compact(out[i]["review_projection_changed"]), expected[i].projection_changed) << i;
  }
}

}  // namespace
}  // namespace varnoke::analysis
