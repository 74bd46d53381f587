// The task row's statuses and every transition the research-task actions make,
// each one guarded SQL statement on the caller's connection. A run's writes
// after its claim all carry its run token, so a run that was paused, cancelled
// or claimed again meanwhile changes nothing. Statements settle every race;
// there is no lock of our own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

inline constexpr std::string_view kTaskPrepared = "prepared";
inline constexpr std::string_view kTaskRunning = "running";
inline constexpr std::string_view kTaskPaused = "paused";
inline constexpr std::string_view kTaskCompleted = "completed";
inline constexpr std::string_view kTaskFailed = "failed";
inline constexpr std::string_view kTaskCancelled = "cancelled";
inline constexpr std::string_view kTaskInterrupted = "interrupted";
inline constexpr std::string_view kTaskRestored = "restored";

inline constexpr std::string_view kResearchLoginRequired = "research_login_required";

struct prepared_task {
  std::string id;
  std::string project;
  std::string module;
  std::string inputs;      // compact JSON array of object ids, in project order
  std::string parameters;  // compact JSON object
  std::string created_at;
};

// "prepared" and "paused": the statuses a run may claim.
bool is_runnable_status(std::string_view status);

// (none) -> prepared.
Status insert_prepared_task(sqlite_db& db, const prepared_task& task);
// prepared or paused -> running with `token`; true when exactly one row changed.
Result<bool> claim_task(sqlite_db& db, const std::string& id, const std::string& token);
// running -> completed with the result text; the number of rows changed.
Result<std::int64_t> complete_task(sqlite_db& db, const std::string& id, const std::string& token,
                                   std::string_view result);
// The run's error store: running -> "paused" for "research_login_required",
// else -> "failed", with the error text.
Status store_run_error(sqlite_db& db, const std::string& id, const std::string& token, const std::string& error);
// running -> failed with "result_storage_budget_exceeded".
Status fail_over_result_budget(sqlite_db& db, const std::string& id, const std::string& token);
// running -> paused with "Sign-in ended before result commit.".
Status pause_before_commit(sqlite_db& db, const std::string& id, const std::string& token);
// prepared, running or paused -> `status` ("cancelled" or "paused"); rows changed.
Result<std::int64_t> set_task_status(sqlite_db& db, const std::string& id, const std::string& status);
// Deletes a task of `project` that is not running; rows deleted.
Result<std::int64_t> delete_task(sqlite_db& db, const std::string& id, const std::string& project);

}  // namespace varnoke
