/*
 * Runs one collection from a stored profile to a stored object. It reads the profile's config and
 * health, refuses on a pause or a running cooldown, claims a place in the request log, and only
 * then reads the credential, fetches and stages the response. The claim is committed first, so an
 * attempt that fails later still counts against the budgets. The outcome of the fetch or the
 * staging is written back as health, where the next call finds its cooldown.
 */
#include "sources/source_collect.h"

#include <algorithm>
#include <limits>

#include "common/time_text.h"
#include "import/normalizer.h"
#include "sources/fetch_source.h"
#include "sources/source_profiles.h"
#include "sources/source_staging.h"

namespace varnoke {
namespace {

constexpr std::string_view kConfigSql = "SELECT config FROM sources WHERE id=?";
constexpr std::string_view kHealthSql = "SELECT health FROM sources WHERE id=?";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM requests WHERE source=? AND at_ms>?";
// Names no columns, so the bound values must follow the table's own order: the profile, then the
// time.
constexpr std::string_view kLogSql = "INSERT INTO requests VALUES(?,?)";
constexpr std::string_view kPruneSql = "DELETE FROM requests WHERE at_ms<?";
constexpr std::string_view kHealthUpdateSql = "UPDATE sources SET health=? WHERE id=?";
constexpr std::string_view kRateLimitedPrefix = "rate_limited_retry_after:";

// A default stands in for a member that is not an integer; a maximum caps one that is.
constexpr std::int64_t kDefaultDailyBudget = 100;
constexpr std::int64_t kMaxDailyBudget = 10'000;
constexpr std::int64_t kDefaultPerMinuteBudget = 10;
constexpr std::int64_t kMaxPerMinuteBudget = 60;
constexpr std::uint64_t kDefaultTimeoutSeconds = 15;

// The one text column of the profile's row; none for no row or a NULL.
Result<std::optional<std::string>> read_profile_column(sqlite_db& db, std::string_view sql, const std::string& id) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind_text(1, id); !ok) return fail(ok.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

// now + seconds * 1000, saturating.
std::int64_t retry_time_ms(std::int64_t now_ms, std::int64_t seconds) {
  std::int64_t wait = 0;
  std::int64_t out = 0;
  // `seconds` decides which way an overflow goes, so its sign picks the end to stop at. With now
  // 1'000, a wait of 30 gives 31'000; a wait of 10^16 seconds overflows the product and gives the
  // largest value.
  const std::int64_t extreme =
      seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  // The order matters: the sum reads `wait` only once the product is known to fit.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &wait) || __builtin_add_overflow(now_ms, wait, &out))
    return extreme;
  return out;
}

// The cooldown a fetch error asks for: the service's wait, or none (now itself).
std::int64_t retry_not_before_ms(std::int64_t now_ms, const std::string& error) {
  // Answering now itself sets no cooldown, because source_in_cooldown needs a time strictly later
  // than now.
  if (!error.starts_with(kRateLimitedPrefix)) return now_ms;
  const auto seconds = parse_integer_text(std::string_view(error).substr(kRateLimitedPrefix.size()));
  return seconds ? retry_time_ms(now_ms, *seconds) : now_ms;
}

// Checks both budgets and logs the attempt, committed before any traffic.
Status claim_request(sqlite_db& db, const std::string& id, const json_value& config, std::int64_t now_ms) {
  const std::int64_t daily = budget_value(config["daily_budget"], 1, kMaxDailyBudget, kDefaultDailyBudget);
  // The write lock is taken before counting. Otherwise two collections could both count 2 of 3
  // requests and both log one, making four.
  auto tx = immediate_transaction::begin(db);
  if (!tx) return fail(tx.error());
  // Ends the transaction by hand, so a rollback that fails is answered in place of the budget
  // error.
  const auto refuse = [&]() -> Status {
    if (auto rolled = db.exec("ROLLBACK"); !rolled) return rolled;
    return fail("request_budget_exceeded");
  };
  // A sliding window, not a calendar day: a request exactly 24 hours old no longer counts.
  auto day_count = count_recent_requests(db, id, now_ms - kDayMs);
  if (!day_count) return fail(day_count.error());
  // This request is not logged yet, hence `>=`. With a budget of 3, two logged requests let it
  // through as the third, and three refuse it.
  if (*day_count >= daily) return refuse();
  auto minute_count = count_recent_requests(db, id, now_ms - kMinuteMs);
  if (!minute_count) return fail(minute_count.error());
  const std::int64_t per_minute =
      budget_value(config["requests_per_minute"], 1, kMaxPerMinuteBudget, kDefaultPerMinuteBudget);
  if (*minute_count >= per_minute) return refuse();
  auto log = db.prepare(kLogSql);
  if (!log) return fail(log.error());
  if (auto ok = log->bind_text(1, id); !ok) return ok;
  if (auto ok = log->bind_int64(2, now_ms); !ok) return ok;
  if (auto ok = log->run(); !ok) return ok;
  // No budget looks back further than a day, so the rows removed here are ones that neither count
  // would include.
  if (auto ok = prune_request_log(db, now_ms - kDayMs); !ok) return ok;
  return tx->commit();
}

Result<std::optional<std::string>> read_credential(credential_store& store, const std::string& id,
                                                   const json_value& config) {
  auto entry = store.open(kSourceCredentialService, id);
  // The store is opened even for a profile without a credential, so an unavailable store fails
  // that collection too.
  if (!entry) return fail("secure_storage_unavailable");
  if (!config["has_credential"].is_true()) return std::optional<std::string>();
  auto secret = store.read(*entry);
  // The config says a credential exists, so a missing one is an error; going on would send the
  // request without it.
  if (!secret || !secret->has_value()) return fail("secure_storage_read_failed");
  return std::move(*secret);
}

json_value health_of(std::string_view status, std::string_view operation) {
  json_value health = json_value::object();
  health.set("status", status);
  health.set("at", now_rfc3339());
  health.set("operation", operation);
  return health;
}

// Replaces the whole health text. A `retry_not_before_ms` from an earlier failure disappears
// unless the new health sets its own.
Status write_health(sqlite_db& db, const std::string& id, const json_value& health) {
  auto stmt = db.prepare(kHealthUpdateSql);
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind_text(1, to_compact_json(health)); !ok) return ok;
  if (auto ok = stmt->bind_text(2, id); !ok) return ok;
  return stmt->run();
}

// The answer of the attempt, unless recording its health fails.
Result<json_value> answer_with_health(sqlite_db& db, const std::string& id, const json_value& health,
                                      Result<json_value> answer) {
  if (auto ok = write_health(db, id, health); !ok) return fail(ok.error());
  return answer;
}

}  // namespace

// With the daily limits, 0 becomes 1 and 20'000 becomes 10'000, while a missing member gives 100.
// The fallback itself is not clamped.
std::int64_t budget_value(const json_value& member, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
  const auto value = member.as_i64();
  return value ? std::clamp(*value, lo, hi) : fallback;
}

Result<std::int64_t> count_recent_requests(sqlite_db& db, std::string_view profile_id, std::int64_t threshold_ms) {
  auto stmt = db.prepare(kCountSql);
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind_text(1, profile_id); !ok) return fail(ok.error());
  if (auto ok = stmt->bind_int64(2, threshold_ms); !ok) return fail(ok.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // Needs no check for a missing row: COUNT(*) without grouping gives exactly one, with 0 when
  // nothing matches.
  return stmt->column_int64(0);
}

Status prune_request_log(sqlite_db& db, std::int64_t threshold_ms) {
  auto stmt = db.prepare(kPruneSql);
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind_int64(1, threshold_ms); !ok) return ok;
  return stmt->run();
}

bool source_in_cooldown(std::int64_t now_ms, const json_value& health) {
  const auto until = health["retry_not_before_ms"].as_i64();
  // The end is exclusive: at exactly `until` the profile may collect again.
  return health.is_object() && until && now_ms < *until;
}

Result<json_value> source_collect(const workspace_handle& ws, credential_store& store, const std::string& id,
                                  const std::string& operation) {
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto stored = read_profile_column(*db, kConfigSql, id);
  // A failed read, a missing profile and a NULL config all give the same answer.
  if (!stored || !stored->has_value()) return fail("source_configuration_required");
  auto config = parse_json(**stored);
  if (!config) return fail(config.error());
  // From here two ids are in use: `source_id` selects what to fetch, while `id` keys the profile's
  // row, budgets, credential and stored object.
  const std::string source_id = profile_source_id(*config, id);
  // Only a real boolean false pauses; a missing or non-boolean `enabled` lets the collection go
  // on.
  if ((*config)["enabled"].is_bool() && !(*config)["enabled"].as_bool()) return fail("source_paused");

  // Read once, so the cooldown check, the log entry and the retry time share one moment. A
  // service's wait therefore counts from before the fetch.
  const std::int64_t now_ms = now_unix_ms();
  auto health_text = read_profile_column(*db, kHealthSql, id);
  if (!health_text) return fail(health_text.error());
  if (health_text->has_value()) {
    // A health that does not read sets no cooldown.
    if (auto health = parse_json(**health_text); health && source_in_cooldown(now_ms, *health))
      return fail("source_rate_limit_cooldown");
  }
  // Comes after the pause and cooldown checks, so that a refused call uses up no budget.
  if (auto claimed = claim_request(*db, id, *config, now_ms); !claimed) return fail(claimed.error());

  auto credential = read_credential(store, id, *config);
  if (!credential) return fail(credential.error());
  const std::uint64_t timeout = (*config)["timeout_seconds"].as_u64().value_or(kDefaultTimeoutSeconds);
  const std::string* proxy = (*config)["proxy"].if_string();
  auto fetched = fetch_source(source_id, operation, (*config)["parameters"], *credential, timeout,
                              proxy ? std::optional<std::string>(*proxy) : std::nullopt);
  if (!fetched) {
    json_value health = health_of("failed", operation);
    health.set("error", fetched.error());
    // Set on every failed fetch, but later than now only for a rate limit with a positive wait.
    health.set("retry_not_before_ms", retry_not_before_ms(now_ms, fetched.error()));
    return answer_with_health(*db, id, health, fail(fetched.error()));
  }
  auto staged = stage_source_response(std::move(*fetched), *config, id, operation, ws);
  if (!staged) {
    // Sets no retry time: the service did answer, so a staging failure starts no cooldown.
    json_value health = health_of("failed", operation);
    health.set("error", staged.error());
    return answer_with_health(*db, id, health, fail(staged.error()));
  }
  json_value health = health_of("response_saved", operation);
  // Must read the row count before `staged` is moved into the answer below.
  health.set("normalized_rows", (*staged)["row_count"]);
  health.set("fully_verified", false);
  return answer_with_health(*db, id, health, std::move(staged));
}

}  // namespace varnoke
