#include "shell/command_router.h"

#include <memory>

namespace varnoke {
namespace {

struct command_entry {
  std::string_view name;
  command_handler command_handlers::*handler;
  std::string_view failure_code;  // answered when the job ends abnormally
};

constexpr command_entry kCommands[] = {
    {"identity_session", &command_handlers::identity_session, "identity_verification_unavailable"},
    {"remembered_login", &command_handlers::remembered_login, "login_vault_unavailable"},
    {"research", &command_handlers::research, "research_task_failed"},
};

// `action` must be a JSON string, `payload` must be present (null allowed).
Result<std::pair<std::string, json_value>> decode_arguments(const json_value& args) {
  const json_value& action = args["action"];
  if (!action.is_string()) return fail(std::string(kArgumentErrorPrefix) + "action");
  if (!args.is_object() || !args.contains("payload")) {
    return fail(std::string(kArgumentErrorPrefix) + "payload");
  }
  return std::pair{action.as_string(), args["payload"]};
}

}  // namespace

command_router::command_router(command_handlers handlers, blocking_pool& pool)
    : handlers_(std::move(handlers)), pool_(pool) {}

bool command_router::route(std::string_view name, json_value args, command_responder respond, answer_use use) {
  const command_entry* entry = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == name) entry = &c;  // byte-for-byte comparison
  }
  if (entry == nullptr) return false;

  // The job holds its own copy of the handler: it may still run after the
  // router is gone (a window closed while a call was under way).
  auto call = std::make_shared<json_value>(std::move(args));
  const bool queued = pool_.submit([handler = handlers_.*(entry->handler), call, respond, use,
                                    failure = entry->failure_code] {
    Result<json_value> answer = fail(std::string(failure));
    try {
      auto decoded = decode_arguments(*call);
      if (!decoded) {
        answer = fail(decoded.error());
      } else if (!handler) {
        answer = fail(std::string(failure));
      } else {
        answer = handler(decoded->first, decoded->second, use);
      }
    } catch (...) {
      // Whatever the job wrote before it failed stays; only the answer is fixed.
      answer = fail(std::string(failure));
    }
    respond(std::move(answer));
  });
  // No thread could be started for the job: the call is answered with its failure now.
  if (!queued) respond(fail(std::string(entry->failure_code)));
  return true;
}

reply_text reply_envelope(Result<json_value> answer) {
  constexpr std::string_view kValueOpening = R"({"ok":true,"value":)";
  std::string out;
  if (!answer) {
    out = R"({"error":)";
    append_json_string(out, answer.error());
    out += R"(,"ok":false})";
    return reply_text(std::move(out));
  }
  if (answer->is_written()) {
    std::size_t start = 0;
    std::string buffer = answer->take_written(start);
    if (start >= kValueOpening.size()) {
      start -= kValueOpening.size();
      buffer.replace(start, kValueOpening.size(), kValueOpening);
      buffer.push_back('}');
      return reply_text(std::move(buffer), start);
    }
    *answer = json_value::written(std::move(buffer), start);
  }
  out = kValueOpening;
  append_compact_json(out, *answer);
  out.push_back('}');
  return reply_text(std::move(out));
}

}  // namespace varnoke
