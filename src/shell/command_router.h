// The command surface: the three command names the page may call, argument
// decoding, and the run of each call as one job on the blocking pool. A job
// that throws answers its command's fixed failure code. route() never blocks:
// the responder is called exactly once, later, from a pool thread; or at once,
// on the caller's thread, with that failure code when the pool cannot start a
// thread for the job. When route() throws (out of memory), the responder is
// never called. A job holds its own copy of its handler, so the router may go
// while jobs still run; what the handlers refer to must outlive the pool.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "shell/blocking_pool.h"

namespace varnoke {

// The work of one command: the decoded `action` and `payload`.
using command_handler =
    std::function<Result<json_value>(const std::string& action, const json_value& payload)>;
using command_responder = std::function<void(const Result<json_value>& answer)>;

struct command_handlers {
  command_handler research;
  command_handler identity_session;
  command_handler remembered_login;
};

// What a host answers for a name other than the three.
inline constexpr std::string_view kUnknownCommandError = "unknown_command";
// The argument error names the argument: "invalid_command_argument:action".
inline constexpr std::string_view kArgumentErrorPrefix = "invalid_command_argument:";

class command_router {
 public:
  command_router(command_handlers handlers, blocking_pool& pool);

  // Takes the call when `name` is exactly one of the three names; otherwise
  // takes nothing, starts nothing and answers false.
  bool route(std::string_view name, json_value args, command_responder respond);

 private:
  command_handlers handlers_;
  blocking_pool& pool_;
};

// The bridge envelope as compact JSON: {"ok":true,"value":v} or {"ok":false,"error":e}.
std::string reply_envelope(const Result<json_value>& answer);

}  // namespace varnoke
