#include "shell/program_commands.h"

#include <memory>

#include "access/identity_command.h"
#include "access/login_vault.h"
#include "platform/credential_store.h"
#include "shell/research_dispatcher.h"

namespace varnoke {

command_handlers program_commands(const shell_objects& objects, file_dialogs& dialogs) {
  command_handlers h;
  // One Secret Service store for remembered logins and data-provider
  // credentials; it makes no call until an action reads or writes.
  std::shared_ptr<credential_store> store = make_secret_service_store();
  h.research = [objects, &dialogs, store](const std::string& action, const json_value& payload, answer_use use) {
    // Each call works on its own copy of the handle; the gate is shared.
    workspace_handle handle = *objects.workspace;
    return dispatch_research_action(action, payload, handle, *objects.gate, dialogs, *store, use);
  };
  h.identity_session = [objects](const std::string& action, const json_value& payload) {
    return identity_session_command(*objects.gate, *objects.workspace, action, payload);
  };
  h.remembered_login = [objects, store](const std::string& action, const json_value& payload) {
    return remembered_login_command(*objects.gate, *store, action, payload);
  };
  return h;
}

}  // namespace varnoke
