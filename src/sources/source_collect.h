// The collection action: one read-only request for one connection profile,
// inside the profile's pause flag, rate-limit cooldown and daily and
// per-minute budgets, stored as an object of the active project, with the
// outcome recorded as the profile's health. The budget check and the request
// log entry are one immediate transaction committed before any traffic, so
// concurrent collections of one profile never exceed its budgets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "workspace/sqlite_db.h"
#include "workspace/workspace.h"

namespace varnoke {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kMinuteMs = 60'000;

// Answers the stored object ({object_id, sha256, name, row_count, meta}) or one error text.
Result<json_value> source_collect(const workspace_handle& ws, credential_store& store, const std::string& id,
                                  const std::string& operation);

// Requests of the profile strictly later than the threshold.
Result<std::int64_t> count_recent_requests(sqlite_db& db, std::string_view profile_id, std::int64_t threshold_ms);
// Deletes the log rows of every profile strictly older than the threshold.
Status prune_request_log(sqlite_db& db, std::int64_t threshold_ms);
// The health's `retry_not_before_ms` is a signed 64-bit integer later than now.
bool source_in_cooldown(std::int64_t now_ms, const json_value& health);

// A budget member: a signed 64-bit integer number held to lo..hi; else the default.
std::int64_t budget_value(const json_value& member, std::int64_t lo, std::int64_t hi, std::int64_t fallback);

}  // namespace varnoke
