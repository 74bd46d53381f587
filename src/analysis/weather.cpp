/*
 * Groups forecast labels into cohorts of equal identity and gives each cohort a Brier score, the
 * mean squared difference between the forecast probability and the 0 or 1 observed.
 * check_forecast_labels filters and groups the rows, and score_weather_cohort then makes one
 * result row per cohort. Scoring has to wait until all rows are read, because a later row can
 * exclude a label accepted earlier. Both stages add to the same event list, so events about labels
 * precede those about cohorts.
 */
#include "analysis/weather.h"

#include <cstdint>
#include <map>
#include <optional>

#include "analysis/book_cost.h"
#include "analysis/json_read.h"
#include "common/decimal.h"

namespace varnoke::analysis {
namespace {

constexpr int kRequiredTrainingDaysPerStation = 30;
constexpr int kRequiredForwardDays = 60;

constexpr std::string_view kMissing = "forecast_label_or_issue_time_missing";
constexpr std::string_view kInvalid = "invalid_or_leaky_forecast_label";
constexpr std::string_view kDuplicate = "duplicate_forecast_label; not scored twice";
constexpr std::string_view kConflict = "conflicting_forecast_label_excluded";
constexpr std::string_view kIncomplete = "weather_cohort_identity_incomplete";

// Labels that differ in any of these, a missing member included, land in separate cohorts and are
// not averaged together.
constexpr std::string_view kIdentityMembers[] = {"venue", "station", "event_id", "target_definition",
                                                 "model", "model_version", "label_version", "unit"};

// A decimal from a JSON number's own text or a string's content, with no
// magnitude bound beyond the decimal type's own.
std::optional<decimal> read_label_decimal(const json_value& value) {
  if (value.is_number()) return decimal::parse_scientific(value.number_text());
  if (const auto text = value.if_string()) return decimal::parse_scientific(*text);
  return std::nullopt;
}

struct label_entry {
  // Once set it stays set, so a further row for the same times cannot bring the label back.
  bool excluded = false;
  decimal probability;
  decimal observed;
};

struct cohort {
  json_value identity;
  std::map<std::string, label_entry> labels;  // by label_time_key
};

// Either an event id or a target definition is enough to name the target. Venue is part of the
// identity but may be missing here.
bool identity_complete(const json_value& identity) {
  if (!is_nonempty_text(identity["event_id"]) && !is_nonempty_text(identity["target_definition"])) return false;
  for (std::string_view member : {"station", "model", "model_version", "label_version", "unit"}) {
    if (!is_nonempty_text(identity[member])) return false;
  }
  return true;
}

json_value score_weather_cohort(const cohort& c, std::vector<std::string>& quality_events) {
  // An incomplete identity is reported, yet the cohort is still scored.
  const bool complete = identity_complete(c.identity);
  if (!complete) quality_events.emplace_back(kIncomplete);
  std::int64_t valid = 0;
  std::int64_t conflicting = 0;
  decimal sum;
  bool sum_fits = true;
  for (const auto& [key, entry] : c.labels) {
    if (entry.excluded) {
      ++conflicting;
      continue;
    }
    ++valid;
    // Both values lie in [0, 1], so each squared error is at most 1 and the
    // sum over a run's labels fits; the checks only guard the invariant.
    std::optional<decimal> error = entry.probability.sub(entry.observed);
    std::optional<decimal> squared = error ? error->mul(*error) : std::nullopt;
    std::optional<decimal> next = squared ? sum.add(*squared) : std::nullopt;
    if (next) {
      sum = *next;
    } else {
      sum_fits = false;
    }
  }
  json_value score;
  // Without valid labels the score stays null, which also avoids dividing by zero. Forecasts of
  // 0.7 with outcome 1 and 0.2 with outcome 0 give (0.09 + 0.04) / 2 = 0.065.
  if (valid > 0 && sum_fits) {
    if (auto mean = sum.div(decimal::from_int(valid))) score = decimal_text(*mean);
  }
  json_object row;
  row.emplace("analysis_kind", "weather_cohort_score");
  row.emplace("cohort", c.identity);
  row.emplace("identity_complete", complete);
  row.emplace("valid_labels", json_value(valid));
  row.emplace("conflicting_labels", json_value(conflicting));
  row.emplace("brier_score", std::move(score));
  // The two requirements are only reported; the label counts are not compared with them.
  row.emplace("required_training_days_per_station", json_value(kRequiredTrainingDaysPerStation));
  row.emplace("required_forward_days", json_value(kRequiredForwardDays));
  row.emplace("predictive_edge_proven", false);
  return json_value(std::move(row));
}

}  // namespace

json_array check_forecast_labels(const json_array& rows, std::vector<std::string>& quality_events) {
  std::map<std::string, cohort> cohorts;
  const decimal zero;
  const decimal one = decimal::from_int(1);
  for (const json_value& row : rows) {
    if (!has_kind(row, "forecast_label")) continue;
    std::optional<decimal> probability = read_label_decimal(row["probability"]);
    std::optional<decimal> observed = read_label_decimal(row["observed"]);
    std::optional<std::int64_t> frozen = json_i64(row["frozen_at_ms"]);
    std::optional<std::int64_t> target = json_i64(row["target_ms"]);
    std::optional<std::int64_t> label_at = json_i64(row["label_at_ms"]);
    if (!probability || !observed || !frozen || !target || !label_at) {
      quality_events.emplace_back(kMissing);
      continue;
    }
    // The times must satisfy frozen < target <= label_at, so the forecast was fixed before its
    // target and the outcome was not labelled ahead of it. Frozen 1000, target 2000 and label 2000
    // pass; frozen 2000 with the same target does not. Probabilities of exactly 0 and 1 are
    // allowed.
    if (*probability < zero || *probability > one || (*observed != zero && *observed != one) || *frozen < 0 ||
        *frozen >= *target || *label_at < *target) {
      quality_events.emplace_back(kInvalid);
      continue;
    }
    json_object identity;
    for (std::string_view member : kIdentityMembers) identity.emplace(std::string(member), row[member]);
    json_value identity_value(std::move(identity));
    // Must be taken before the identity is moved into the cohort below.
    std::string key = to_compact_json(identity_value);
    auto [it, created] = cohorts.try_emplace(std::move(key));
    if (created) it->second.identity = std::move(identity_value);

    std::string time_key(1, '[');
    // The label time is not in the key, so rows that differ only in label_at_ms count as the same
    // label.
    time_key.append(std::to_string(*frozen)).append(1, ',').append(std::to_string(*target)).append(1, ']');
    auto [entry, fresh] = it->second.labels.try_emplace(std::move(time_key));
    if (fresh) {
      entry->second = label_entry{false, *probability, *observed};
    } else if (!entry->second.excluded && entry->second.probability == *probability &&
               entry->second.observed == *observed) {
      quality_events.emplace_back(kDuplicate);
    } else {
      // After a probability of 0.6, a second 0.6 with the same outcome is a duplicate, and a 0.7
      // excludes the label. Any later row for these times, even another 0.6, lands here again. The
      // score row counts this as one conflicting label, however many rows clashed.
      entry->second.excluded = true;
      quality_events.emplace_back(kConflict);
    }
  }
  // With no usable label an empty cohort is added, so the output still has one row, with zero
  // labels, a null score and an incomplete identity.
  if (cohorts.empty()) cohorts.try_emplace("{}").first->second.identity = json_value::object();

  json_array out;
  // The map yields cohorts in the order of their key text, so the output order does not depend on
  // the order of the input rows.
  for (const auto& [key, c] : cohorts) out.push_back(score_weather_cohort(c, quality_events));
  return out;
}

}  // namespace varnoke::analysis
