/*
 * Turns economic evidence rows into audit rows: a copy of the input with a refresh status, change
 * flags against an earlier row of the same key, and fixed values for certification, reward and
 * profit. Rows are handled in one pass, with a map from evidence_key to the latest observation met
 * so far that is not after the evaluation time. A row reads that map before it may update it, so
 * input order decides which predecessor it is compared with.
 */
#include "analysis/economics.h"

#include <cstdint>
#include <map>
#include <optional>

#include "analysis/json_read.h"
#include "common/time_text.h"

namespace varnoke::analysis {
namespace {

std::optional<std::int64_t> read_time(const json_value& value) {
  const auto text = value.if_string();
  if (text == nullptr) return std::nullopt;
  return parse_rfc3339_ms(*text);
}

// The order of the tests matters: a future observation is reported even when the expiry is
// missing, and the window excludes its end. Observed at 9:00 and expiring at 10:00, a row
// evaluated at 10:00 is expired. An expiry at or before the observation leaves no window to judge
// by.
std::string_view refresh_status(std::optional<std::int64_t> observed, std::optional<std::int64_t> expires,
                                std::int64_t evaluation) {
  if (!observed) return "time_or_ttl_unknown";
  if (evaluation < *observed) return "future_observation_excluded";
  if (!expires) return "time_or_ttl_unknown";
  if (evaluation < *expires) return "within_refresh_window";
  if (*expires > *observed) return "expired";
  return "time_or_ttl_unknown";
}

struct previous_observation {
  // Points into the caller's array, which must not change while the map is in use.
  const json_value* row;
  std::int64_t observed;
};

// Null means that no comparison was possible; false means that both rows hold an equal member.
json_value change_flag(const json_value* previous, bool comparable, const json_value& row, std::string_view member) {
  if (previous == nullptr || !comparable) return json_value();
  return !((*previous)[member] == row[member]);
}

}  // namespace

std::string evidence_key(const json_value& row) {
  // Joining JSON texts keeps the fields apart: a comma inside a venue stays within its quotes and
  // cannot shift into the next field.
  std::string out = "[";
  append_compact_json(out, row["venue"]);
  out += ',';
  append_compact_json(out, row["operation"]);
  out += ',';
  append_compact_json(out, row["request_fingerprint"]);
  out += ',';
  append_compact_json(out, row["_provenance"]["provider"]);
  out += ',';
  append_compact_json(out, row["_provenance"]["source_type"]);
  out += ']';
  return out;
}

Result<json_array> evaluate_economic_evidence(const json_array& rows, const json_value& parameters) {
  std::optional<std::int64_t> evaluation = json_i64(parameters["evaluation_at_ms"]);
  if (!evaluation) return fail("evaluation_time_required");

  std::map<std::string, previous_observation, std::less<>> previous;
  json_array out;
  for (const json_value& row : rows) {
    if (!row.is_object() || !has_kind(row, "economic_evidence")) continue;
    std::optional<std::int64_t> observed = read_time(row["observed_at"]);
    std::optional<std::int64_t> expires = read_time(row["expires_at"]);
    std::string key = evidence_key(row);

    const json_value* prior = nullptr;
    if (auto it = previous.find(key); it != previous.end()) prior = it->second.row;
    // A different adapter_version still reports previous_object_id but turns both change flags
    // null.
    const bool comparable = prior != nullptr && (*prior)["adapter_version"] == row["adapter_version"];

    json_value audit = row;
    audit.as_object().erase("_provenance");
    // Set after the copy, so input members of the same names are overwritten.
    audit.set("analysis_kind", "fees_rewards_evidence_audit");
    audit.set("evaluation_at_ms", json_value(*evaluation));
    audit.set("refresh_status", refresh_status(observed, expires, *evaluation));
    audit.set("source_object_id", row["_provenance"]["object_id"]);
    audit.set("previous_object_id", prior != nullptr ? (*prior)["_provenance"]["object_id"] : json_value());
    audit.set("original_response_changed", change_flag(prior, comparable, row, "raw_sha256"));
    audit.set("review_projection_changed", change_flag(prior, comparable, row, "review_projection_sha256"));
    audit.set("account_fee_certified", false);
    audit.set("personal_reward", json_value());
    audit.set("net_profit", json_value());
    audit.set("usable_for_certified_net_profit", false);
    out.push_back(std::move(audit));

    // Undated and future rows get an audit row but never become a predecessor. On equal times the
    // later input row wins, because of >=.
    if (observed && *observed <= *evaluation) {
      auto it = previous.find(key);
      if (it == previous.end()) {
        previous.emplace(std::move(key), previous_observation{&row, *observed});
      } else if (*observed >= it->second.observed) {
        it->second = previous_observation{&row, *observed};
      }
    }
  }
  return out;
}

}  // namespace varnoke::analysis
