#include "tasks/stored_inputs.h"

#include <cerrno>

#include "workspace/object_store.h"

namespace varnoke {

bool member_text_is(const json_value& meta, std::string_view key, std::string_view expected) {
  const auto text = meta[key].if_string();
  return text != nullptr && *text == expected;
}

bool is_reference_only(const json_value& meta) { return meta["reference_only"].is_true(); }

original_read read_original(const std::string& home, const std::string& id) {
  // Object ids are digests; any other text never becomes a path.
  if (!is_sha256_hex(id)) return {original_verdict::missing, {}, ENOENT};
  // No stored original is larger than the store accepts, so a larger file cannot match.
  return read_stored_original(home + "/objects/" + id, kMaxOriginalBytes);
}

}  // namespace varnoke
