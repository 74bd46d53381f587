#include "tasks/stored_inputs.h"

#include <sys/stat.h>

#include "import/file_bytes.h"
#include "workspace/object_store.h"

namespace varnoke {
namespace {

constexpr std::string_view kMissingOriginal = "missing_original_object";
constexpr std::string_view kOriginalMismatch = "original_hash_mismatch";

}  // namespace

bool member_text_is(const json_value& meta, std::string_view key, std::string_view expected) {
  const std::string* text = meta[key].if_string();
  return text != nullptr && *text == expected;
}

bool is_reference_only(const json_value& meta) { return meta["reference_only"].is_true(); }

Result<std::string> read_original(const std::string& home, const std::string& id) {
  // Object ids are digests; any other text never becomes a path.
  if (!is_sha256_hex(id)) return fail(std::string(kMissingOriginal));
  const std::string path = home + "/objects/" + id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::string(kMissingOriginal));
  // No stored original is larger than the store accepts, so a larger file cannot match.
  return read_file_capped(path, kMaxOriginalBytes, std::string(kOriginalMismatch));
}

}  // namespace varnoke
