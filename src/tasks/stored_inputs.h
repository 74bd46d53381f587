// What preflight and the run share when they re-verify a stored object: the
// fixed texts of its meta, the text checks, and the read of its original file.
// Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"
#include "workspace/original_file.h"

namespace varnoke {

inline constexpr std::string_view kSyntheticProvider = "synthetic_fixture";
inline constexpr std::string_view kRecordsNotArray = "invalid type: expected a JSON array of records";

// The member `key` of `meta` is a JSON string equal byte for byte to `expected`.
bool member_text_is(const json_value& meta, std::string_view key, std::string_view expected);
// The meta's `reference_only` is the JSON value true.
bool is_reference_only(const json_value& meta);

// The original of object `id`, from the objects folder of `home`, as
// read_stored_original answers it: missing also for an id that is not a
// digest (it names no file there), too_large past the largest stored original.
original_read read_original(const std::string& home, const std::string& id);

}  // namespace varnoke
