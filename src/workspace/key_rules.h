// The key rules: secret-looking and sensitive member names, the exempt flag
// members, and redaction. Only member names are judged (lower-cased, by
// substring), never values. Pure functions, callable from any thread.
#pragma once

#include <string_view>

#include "common/json_value.h"

namespace varnoke {

// True when a member name anywhere looks like a secret (a source configuration
// holding one is refused). A member named exactly "has_credential" is no hit itself.
bool has_secret_key(const json_value& value);
// True when a member name anywhere looks like personal or account data; exempt
// flag members are skipped with their values.
bool has_sensitive_key(const json_value& value);
// The yes-or-no and limit flags that carry no secret: exact name and value type.
bool is_exempt_flag_key(std::string_view name, const json_value& value);
// A copy with the value of every redacted member replaced by "[redacted]".
json_value redact_value(const json_value& value);
// The same, reusing the given document's storage (for large documents).
json_value redact_value(json_value&& value);
// True when redact_value would give the value back as it is and no member
// name looks like a secret (has_secret_key is false), in one walk that copies
// nothing: only then may bytes that hold the value leave in an export.
bool redaction_finds_nothing(const json_value& value);
// True when the bytes hold, in any letter case, a name that redaction acts on
// (for bytes that are no text, so that no name of theirs is a member name).
bool holds_redacted_name(std::string_view bytes);

}  // namespace varnoke
