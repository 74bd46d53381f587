// What a call through the bridge is answered with, in the window and in the
// test host alike: the envelope of its answer; or, when the call asks for it
// with the member "reply": "outcome" beside "command" and "args" (the page
// reads only whether such a call succeeded), the envelope's outcome alone,
// {"ok":true} or the error envelope, so that a large value never crosses
// for nothing.
#pragma once

#include "common/json_value.h"
#include "common/result.h"
#include "shell/command_router.h"

namespace varnoke {

// What the call asks to be sent of its answer; the router tells its handler.
answer_use asked_answer_use(const json_value& call);

reply_text answer_envelope(Result<json_value> answer, answer_use use);

}  // namespace varnoke
