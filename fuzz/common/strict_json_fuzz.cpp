// Feeds arbitrary bytes to the strict reader. Whatever it accepts must survive
// a round trip through both writers unchanged, and the ordinary reader must
// agree with it on everything but repeated keys. The check of the compact
// form must accept a text exactly when the ordinary reader and the compact
// writer give it back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/json_value.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnoke;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = parse_strict_json(text);
  const auto ordinary = parse_json(text);
  require(is_compact_json(text) == (ordinary && to_compact_json(*ordinary) == text), "compact form judged exactly");
  if (!strict) {
    require(strict.error().find(" at line ") != std::string::npos, "error text has a position");
    if (strict.error().rfind("duplicate_json_key", 0) != 0) {
      require(!ordinary && ordinary.error() == strict.error(), "readers agree on failures");
    }
    return 0;
  }
  require(ordinary && *ordinary == *strict, "readers agree on accepted text");
  const std::string compact = to_compact_json(*strict);
  require(is_compact_json(compact), "compact text is in the compact form");
  const auto again = parse_strict_json(compact);
  require(again && *again == *strict, "compact text reads back");
  require(to_compact_json(*again) == compact, "compact text is stable");
  const auto pretty = parse_strict_json(to_pretty_json(*strict));
  require(pretty && *pretty == *strict, "pretty text reads back");
  return 0;
}
