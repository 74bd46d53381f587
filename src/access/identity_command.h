// The identity_session command: "policy", "clear", "verify", "activate".
// The router answers "policy" and "clear" on the command task and runs "verify"
// and "activate" on its blocking pool (they wait up to 8 seconds). Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "access/session_gate.h"
#include "common/json_value.h"
#include "common/result.h"
#include "workspace/workspace.h"

namespace varnoke {

// The fixed answer of "policy".
json_value identity_policy();

// One identity_session call. A job that meets a broken gate answers
// "identity_verification_unavailable" (the command's job-failure code).
Result<json_value> identity_session_command(session_gate& gate, const workspace_handle& state,
                                            std::string_view action, const json_value& payload);

// The same with the pausing of running tasks supplied by the caller (tests);
// identity_session_command passes pause_running_tasks of the workspace.
using task_pauser = std::function<Status(const std::string& home)>;
Result<json_value> identity_session_command_with(session_gate& gate, const std::string& home,
                                                 std::string_view action,
                                                 const json_value& payload,
                                                 const task_pauser& pause);

}  // namespace varnoke
