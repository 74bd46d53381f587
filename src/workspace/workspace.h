// The open workspace and the store's entry points used by the shell. The handle
// is created once at start-up, holds the workspace lock for the life of the
// process and no database connection: every action opens its own.
#pragma once

#include <memory>
#include <string>

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

struct workspace_lock;  // the held lock file (flock on an O_CLOEXEC descriptor)

struct workspace_handle {
  std::string home;  // absolute path of the workspace home
  std::shared_ptr<workspace_lock> lock;
};

// Creates the home and objects folder (0700), takes the single-instance lock
// ("workspace_already_open"), creates the schema, migrates, sweeps "running" tasks
// to "interrupted" and ensures the default project. Errors are the system's texts.
Result<std::shared_ptr<workspace_handle>> open_workspace(const std::string& home);

// Marks every running task of every project "paused" (a sign-in ended).
Status pause_running_tasks(const std::string& home);

// A new connection to the workspace database of `home`, with a 5-second busy
// timeout. Each action opens its own and drops it when done.
Result<sqlite_db> open_connection(const std::string& home);

// The one-value queries of the store.
Result<std::int64_t> count_projects(sqlite_db& db);
Result<std::int64_t> sum_object_bytes(sqlite_db& db);  // stored originals, whole workspace
Result<std::int64_t> count_object_links(sqlite_db& db, std::string_view object_id);

// The active project's id, read on a connection of its own ("Query returned no
// rows" when none was ever set).
Result<std::string> active_project_id(const std::string& home);

// The stored preferences ({} when none were stored); a stored text that does
// not read as JSON fails with the reader's message.
Result<json_value> read_preferences(const std::string& home);

}  // namespace varnoke
