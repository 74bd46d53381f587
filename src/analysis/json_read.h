// Small readers of JSON members shared by the analysis modules. They never fail
// and never throw: a value of the wrong kind reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace varnoke::analysis {

// A JSON number whose text is an optional minus sign and decimal digits only,
// within the signed 64-bit range.
std::optional<std::int64_t> json_i64(const json_value& value);
// A JSON number whose text is decimal digits only, within the unsigned 64-bit range.
std::optional<std::uint64_t> json_u64_digits(const json_value& value);
// True for a JSON string that is not empty.
bool is_nonempty_text(const json_value& value);
// The string, or the empty text for any other kind.
json_text text_or_empty(const json_value& value);
// True when the member "kind" is exactly the given text.
bool has_kind(const json_value& row, std::string_view kind);

// The members `names` of an object in one pass over its key-sorted members:
// out[i] is the value of member names[i], or a null value when the member is
// absent or `object` is not an object. `names` must be in ascending byte order.
void pick_members(const json_value& object, std::span<const std::string_view> names, const json_value** out);

}  // namespace varnoke::analysis
