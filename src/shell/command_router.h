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
// Given the answer to keep: a large written answer is passed on, not copied.
using command_responder = std::function<void(Result<json_value> answer)>;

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

// A reply envelope's compact JSON text, NUL-terminated, which may begin
// inside its buffer (see reply_envelope).
class reply_text {
 public:
  explicit reply_text(std::string buffer, std::size_t start = 0) : buffer_(std::move(buffer)), start_(start) {}
  std::string_view view() const { return std::string_view(buffer_).substr(start_); }
  const char* c_str() const { return buffer_.c_str() + start_; }
  std::size_t size() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_;
};

// The bridge envelope as compact JSON: {"ok":true,"value":v} or {"ok":false,"error":e}
// (members in name order, as every object is written). A written answer is
// wrapped in the room before its text, so the text is not copied again.
reply_text reply_envelope(Result<json_value> answer);

}  // namespace varnoke
