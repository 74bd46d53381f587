// The start-up hook: chooses the workspace home, opens the workspace and makes
// the two objects every command call shares. Runs once, on the main thread.
#pragma once

#include <memory>

#include "access/session_gate.h"
#include "common/result.h"
#include "shell/message_box.h"
#include "shell/research_home.h"
#include "workspace/workspace.h"

namespace varnoke {

struct shell_objects {
  std::shared_ptr<workspace_handle> workspace;  // the `state` argument
  std::shared_ptr<session_gate> gate;           // the `gate` argument
};

inline constexpr std::string_view kOpenFailurePrefix =
    "Cannot open local workspace / \xE6\x97\xA0\xE6\xB3\x95\xE6\x89\x93\xE5\xBC\x80"
    "\xE6\x9C\xAC\xE5\x9C\xB0\xE8\xB5\x84\xE6\x96\x99\xE5\xBA\x93\xEF\xBC\x9A";

// A failed open is shown in the message box (blocking until it is closed) and
// then returned; a home that is not absolute is returned without a box.
Result<shell_objects> setup_research_home(const env_lookup& env, message_box& box);

}  // namespace varnoke
