/*
 * Checks which forecast labels check_forecast_labels accepts, how it merges, groups and scores
 * them, and which quality events it appends. Rows are written as JSON text, mostly through
 * label(), and run() parses them and returns the score rows and the events side by side. The event
 * list is compared as a whole, so an extra, missing or reordered event fails a test. No state
 * passes from one case to the next, because run() starts each call with an empty event list.
 */
#include "analysis/weather.h"

#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::J;

constexpr const char* kCohort =
    R"("venue":"kalshi","station":"KNYC","event_id":"e1","model":"gfs","model_version":"1","label_version":"v1","unit":"F")";

// `probability` and `observed` are pasted in as raw JSON, so "\"0.7\"" becomes a JSON string and
// "0" a JSON number. `times` and `extra` must bring their own leading comma. An empty `times`
// selects a valid order of 100, 200 and 300.
std::string label(const char* probability, const char* observed, const char* times = "", const char* extra = "") {
  std::string out = R"({"kind":"forecast_label",)" + std::string(kCohort) + ",\"probability\":" + probability +
                    ",\"observed\":" + observed;
  out += *times ? times : R"(,"frozen_at_ms":100,"target_ms":200,"label_at_ms":300)";
  return out + extra + "}";
}

struct scored {
  json_array rows;
  std::vector<std::string> events;
};

scored run(const std::vector<std::string>& rows) {
  json_array input;
  for (const auto& row : rows) input.push_back(J(row));
  scored out;
  out.rows = check_forecast_labels(input, out.events);
  return out;
}

// A row of another kind is passed over without an event of its own. The result still holds one
// row, with a null score and an empty cohort, and that empty cohort counts as an incomplete
// identity.
TEST(CheckForecastLabels, NoLabelsGiveOneEmptyCohort) {
  scored r = run({R"({"kind":"book"})"});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(testing::compact(r.rows[0]),
            R"({"analysis_kind":"weather_cohort_score","brier_score":null,"cohort":{},"conflicting_labels":0,)"
            R"("identity_complete":false,"predictive_edge_proven":false,"required_forward_days":60,)"
            R"("required_training_days_per_station":30,"valid_labels":0})");
  EXPECT_EQ(r.events, std::vector<std::string>{"weather_cohort_identity_incomplete"});
}

// Text that can't be read as a number, and times that aren't JSON integers ("100" and 100.0 both
// fail), give the "missing" event. Readable values that break a rule give the "invalid or leaky"
// one. The cases pin the limits: probability 0 and 1 are allowed, observed must equal 0 or 1,
// frozen_at_ms must be below target_ms, and label_at_ms may equal target_ms but not precede it. 5
// * 10^19 expects the range event although read_decimal gives none above 10^18.
TEST(CheckForecastLabels, LabelChecks) {
  struct {
    const char* probability;
    const char* observed;
    const char* times;
    const char* event;  // nullptr when the label is counted
  } cases[] = {
      {"\"0.7\"", "1", "", nullptr},
      {"0", "0", "", nullptr},
      {"\"1\"", "\"1.0\"", "", nullptr},
      {"\"7E-1\"", "1", "", nullptr},
      {"\"1.0001\"", "1", "", "invalid_or_leaky_forecast_label"},
      {"\"-0.1\"", "1", "", "invalid_or_leaky_forecast_label"},
      {"\"0.5\"", "0.5", "", "invalid_or_leaky_forecast_label"},
      {"\"0.5\"", "2", "", "invalid_or_leaky_forecast_label"},
      {"\"50000000000000000000\"", "1", "", "invalid_or_leaky_forecast_label"},
      {"\"abc\"", "1", "", "forecast_label_or_issue_time_missing"},
      {"null", "1", "", "forecast_label_or_issue_time_missing"},
      {"\"0.5\"", "true", "", "forecast_label_or_issue_time_missing"},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":"100","target_ms":200,"label_at_ms":300)",
       "forecast_label_or_issue_time_missing"},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":100,"target_ms":200)", "forecast_label_or_issue_time_missing"},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":100.0,"target_ms":200,"label_at_ms":300)",
       "forecast_label_or_issue_time_missing"},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":200,"target_ms":200,"label_at_ms":300)", "invalid_or_leaky_forecast_label"},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":100,"target_ms":200,"label_at_ms":200)", nullptr},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":100,"target_ms":200,"label_at_ms":199)", "invalid_or_leaky_forecast_label"},
      {"\"0.5\"", "1", R"(,"frozen_at_ms":-1,"target_ms":200,"label_at_ms":300)", "invalid_or_leaky_forecast_label"},
  };
  for (const auto& c : cases) {
    scored r = run({label(c.probability, c.observed, c.times)});
    ASSERT_EQ(r.rows.size(), 1u);
    if (c.event == nullptr) {
      EXPECT_TRUE(r.events.empty()) << c.probability << " " << c.observed << c.times;
      EXPECT_EQ(testing::compact(r.rows[0]["valid_labels"]), "1");
    } else {
      // The second event appears although kCohort is complete: a rejected label opens no cohort,
      // so the result falls back to the single empty one.
      EXPECT_EQ(r.events, (std::vector<std::string>{c.event, "weather_cohort_identity_incomplete"}))
          << c.probability << " " << c.observed << c.times;
    }
  }
}

TEST(CheckForecastLabels, BrierScoreDuplicatesAndConflicts) {
  const char* second = R"(,"frozen_at_ms":150,"target_ms":200,"label_at_ms":300)";
  struct {
    const char* name;
    std::vector<std::string> rows;
    const char* brier;  // value, compared numerically
    int valid;
    // Counts excluded keys, not rows. In the third case 0.6 conflicts with 0.7 and the later 0.7
    // can't bring the key back, so there are two exclusion events but one conflicting key, and
    // only 0.04 is scored.
    int conflicting;
    std::vector<std::string> events;
  } cases[] = {
      {"two labels", {label("\"0.7\"", "1"), label("\"0.2\"", "0", second)}, "0.065", 2, 0, {}},
      {"equal values are duplicates",
       {label("\"0.70\"", "1"), label("\"0.7\"", "1.0", R"(,"frozen_at_ms":100,"target_ms":200,"label_at_ms":999)")},
       "0.09",
       1,
       0,
       {"duplicate_forecast_label; not scored twice"}},
      {"a third differing label excludes the key",
       {label("\"0.7\"", "1"), label("\"0.7\"", "1"), label("\"0.6\"", "1"), label("\"0.7\"", "1"),
        label("\"0.2\"", "0", second)},
       "0.04",
       1,
       1,
       {"duplicate_forecast_label; not scored twice", "conflicting_forecast_label_excluded",
        "conflicting_forecast_label_excluded"}},
      {"all excluded", {label("\"0.7\"", "1"), label("\"0.7\"", "0")}, nullptr, 0, 1,
       {"conflicting_forecast_label_excluded"}},
  };
  for (const auto& c : cases) {
    scored r = run(c.rows);
    ASSERT_EQ(r.rows.size(), 1u) << c.name;
    const json_value& row = r.rows[0];
    if (c.brier) {
      // Comparing parsed decimals leaves the number of trailing zeros in the score open.
      EXPECT_EQ(decimal::parse(row["brier_score"].as_string()), decimal::parse(c.brier)) << c.name;
    } else {
      EXPECT_TRUE(row["brier_score"].is_null()) << c.name;
    }
    EXPECT_EQ(testing::compact(row["valid_labels"]), std::to_string(c.valid)) << c.name;
    EXPECT_EQ(testing::compact(row["conflicting_labels"]), std::to_string(c.conflicting)) << c.name;
    // Holds even when every label is excluded: conflicting labels still name their cohort, unlike
    // the rejected ones in LabelChecks.
    EXPECT_TRUE(row["identity_complete"].is_true()) << c.name;
    EXPECT_EQ(r.events, c.events) << c.name;
  }
}

TEST(CheckForecastLabels, CohortsAndIdentityRule) {
  // Left without a closing brace so that each row below can add its own identity fields and close
  // the object.
  std::string base = R"({"kind":"forecast_label","probability":"0.5","observed":1,"frozen_at_ms":1,"target_ms":2,)"
                     R"("label_at_ms":2,"station":"S","model":"m","model_version":"1","label_version":"v")";
  scored r = run({base + R"(,"unit":"F","event_id":null,"target_definition":"t > 80"})",
                  base + R"(,"unit":"F","event_id":"e2"})", base + R"(,"event_id":"e1","unit":""})",
                  base + R"(,"unit":"F","event_id":"e1","venue":"x"})"});
  // The four rows differ in event_id, unit or venue, which is enough to keep them in separate
  // cohorts.
  ASSERT_EQ(r.rows.size(), 4u);
  // Cohort-key order: the identity text starts with event_id.
  EXPECT_EQ(testing::compact(r.rows[0]["cohort"]["event_id"]), R"("e1")");
  // An empty unit sorts before "F" within e1, and it counts as missing for the identity.
  EXPECT_EQ(testing::compact(r.rows[0]["cohort"]["unit"]), R"("")");
  EXPECT_FALSE(r.rows[0]["identity_complete"].is_true());
  EXPECT_TRUE(r.rows[1]["identity_complete"].is_true());
  EXPECT_EQ(testing::compact(r.rows[2]["cohort"]["event_id"]), R"("e2")");
  // The null event_id comes last because its text starts with n, which sorts after the quote that
  // opens "e1" and "e2". Fields absent from the label, such as venue, are written as null.
  EXPECT_EQ(testing::compact(r.rows[3]["cohort"]),
            R"({"event_id":null,"label_version":"v","model":"m","model_version":"1","station":"S",)"
            R"("target_definition":"t > 80","unit":"F","venue":null})");
  // A target_definition stands in for the null event_id, and the null venue does no harm.
  EXPECT_TRUE(r.rows[3]["identity_complete"].is_true());
  // One event in all, so the e2 cohort, which also lacks a venue, is complete too.
  EXPECT_EQ(r.events, std::vector<std::string>{"weather_cohort_identity_incomplete"});
}

}  // namespace
}  // namespace varnoke::analysis
