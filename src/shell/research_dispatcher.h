// The body of every `research` call: verify the sign-in, check the gate, run
// one handler of the action table, check the gate again. The handler is told
// `use`, what the caller sends on of the answer. Runs on a blocking thread;
// keeps no state between calls; holds no lock of its own.
#pragma once

#include <string>

#include "access/session_gate.h"
#include "common/json_value.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "shell/command_router.h"
#include "shell/file_dialogs.h"
#include "workspace/workspace.h"

namespace varnoke {

Result<json_value> dispatch_research_action(const std::string& action, const json_value& payload,
                                            const workspace_handle& workspace, session_gate& gate,
                                            file_dialogs& dialogs, credential_store& credentials,
                                            answer_use use = answer_use::whole);

}  // namespace varnoke
