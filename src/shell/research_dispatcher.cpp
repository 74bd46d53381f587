#include "shell/research_dispatcher.h"

#include "shell/research_actions.h"

namespace varnoke {

Result<json_value> dispatch_research_action(const std::string& action, const json_value& payload,
                                            const workspace_handle& workspace, session_gate& gate,
                                            file_dialogs& dialogs, credential_store& credentials,
                                            answer_use use) {
  auto generation = gate.verify_session();
  if (!generation) {
    if (gate.session_present()) return fail(generation.error());
    // No session remains: running tasks lose their user.
    if (auto paused = pause_running_tasks(workspace.home); !paused) return fail(paused.error());
    return fail(generation.error());
  }
  if (auto ok = gate.require_research_login(*generation); !ok) return fail(ok.error());

  research_outcome outcome{fail("unknown_research_action")};
  if (const research_action* entry = find_research_action(action)) {
    if (entry->handler == nullptr) {
      outcome.result = fail("action_unavailable:" + action);
    } else {
      outcome = entry->handler({workspace, gate, *generation, payload, dialogs, credentials, use});
    }
  }
  // Moved on, never copied: an answer can be tens of MiB.
  if (outcome.immediate) return std::move(outcome.result);
  // The sign-in may have ended or changed while the handler ran.
  if (auto ok = gate.require_research_login(*generation); !ok) return fail(ok.error());
  return std::move(outcome.result);
}

}  // namespace varnoke
