// The production binding of identity_session to the workspace's task pausing,
// kept apart so that unit tests of the command need no workspace library.
#include "access/identity_command.h"

namespace varnoke {

Result<json_value> identity_session_command(session_gate& gate, const workspace_handle& state,
                                            std::string_view action, const json_value& payload) {
  return identity_session_command_with(gate, state.home, action, payload,
                                       [](const std::string& home) { return pause_running_tasks(home); });
}

}  // namespace varnoke
