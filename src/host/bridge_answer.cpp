#include "host/bridge_answer.h"

namespace varnoke {

bool asks_outcome_only(const json_value& call) {
  const json_value& reply = call["reply"];
  return reply.is_string() && reply.as_string() == "outcome";
}

reply_text answer_envelope(Result<json_value> answer, bool outcome_only) {
  if (outcome_only && answer) return reply_text(R"({"ok":true})");
  return reply_envelope(std::move(answer));
}

}  // namespace varnoke
