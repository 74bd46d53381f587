// The table of the eighteen research actions: name -> handler. Each handler
// reads its payload members, runs on the dispatcher's blocking thread and
// returns its answer; the dispatcher does the gate checks around it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "access/session_gate.h"
#include "common/json_value.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "shell/command_router.h"
#include "shell/file_dialogs.h"
#include "workspace/workspace.h"

namespace varnoke {

struct research_context {
  const workspace_handle& workspace;
  session_gate& gate;
  std::uint64_t generation;  // verified before the handler; kept for every later check
  const json_value& payload;
  file_dialogs& dialogs;
  credential_store& credentials;  // data-provider credentials of the source actions
  answer_use use;                 // outcome_only: the answer's value is dropped
};

struct research_outcome {
  Result<json_value> result;
  // Answered at once: the gate check after the handler is skipped.
  bool immediate = false;
};

using research_handler = research_outcome (*)(const research_context&);

struct research_action {
  std::string_view name;
  // nullptr while the subsystem behind the action is missing: the dispatcher
  // answers "action_unavailable:" + the name.
  research_handler handler;
};

std::span<const research_action> research_actions();
// Exact, byte-for-byte match; nullptr for a name not in the table.
const research_action* find_research_action(std::string_view name);

// The payload readers of the table that json_value does not already offer.
// The member when the payload is an object that has it (null counts); else none.
std::optional<json_value> payload_optional_value(const json_value& payload, std::string_view key);
// The member when it is a JSON string (the empty string included); else none.
std::optional<std::string> payload_optional_text(const json_value& payload, std::string_view key);

// The dialog filters of "import" and "export".
file_filter import_filter();
file_filter export_filter(const std::string& format);

}  // namespace varnoke
