// The research-task actions as the research dispatcher calls them, each on its
// blocking worker thread with a connection of its own. Several may run at
// once; the guarded statements of task_record.h settle their races. Answers
// are JSON values, failures the system's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "access/session_gate.h"
#include "common/json_value.h"
#include "common/result.h"
#include "workspace/workspace.h"

namespace varnoke {

// Checks a planned run without writing anything: the `preflight_plan`, or an
// error text when the request itself cannot be checked. `input_ids` absent
// selects every object of the active project.
Result<json_value> task_preflight(const workspace_handle& ws, const std::string& module,
                                  const json_value& parameters, const std::optional<json_value>& input_ids);

// Checks once more and freezes the selection into a new "prepared" task:
// {"id", "status": "prepared"}.
Result<json_value> task_prepare(const workspace_handle& ws, const std::string& module,
                                const json_value& parameters, const json_value& input_ids);

// Claims a prepared or paused task, re-verifies its inputs, runs the kernel and
// commits the result while the task still holds this run's token. `generation`
// is the sign-in generation the dispatcher verified; it is checked after the
// claim and before the commit.
Result<json_value> task_run(const workspace_handle& ws, const std::string& id, session_gate& gate,
                            std::uint64_t generation);

// Pauses or cancels a prepared, running or paused task of any project: {"changed": n}.
Result<json_value> task_status(const workspace_handle& ws, const std::string& id, const std::string& status);

// Deletes a task of the active project that is not running: {"removed": true}.
Result<json_value> task_remove(const workspace_handle& ws, const std::string& id);

}  // namespace varnoke
