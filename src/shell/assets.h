// The nine embedded page files, Brotli-compressed at build time and
// decompressed when served. Thread-safe (the table is constant).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke {

struct served_asset {
  std::string content_type;  // from the extension; charset=utf-8 on text
  std::string bytes;         // decompressed, exactly the file's bytes
};

// The asset at its exact absolute path ("/index.html"), or none.
std::optional<served_asset> find_asset(std::string_view path);
// The paths of the table, in table order.
std::vector<std::string> asset_paths();
// The content type served for a path's extension.
std::string content_type_for(std::string_view path);

}  // namespace varnoke
