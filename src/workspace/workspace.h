// The open workspace and the store's entry points used by the shell. The handle
// is created once at start-up, holds the workspace lock for the life of the
// process and no database connection: every action opens its own.
#pragma once

#include <memory>
#include <string>

#include "common/json_value.h"
#include "common/result.h"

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

}  // namespace varnoke
