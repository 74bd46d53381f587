// The embedded synthetic example ("synthetic-example.json") that "load_example"
// writes into the workspace home before importing it.
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

inline constexpr std::string_view kExampleFileName = "synthetic-example.json";
inline constexpr std::size_t kExampleFileBytes = 1564;

// The example's bytes: eleven records, every line ending in CR LF.
std::string_view example_file_bytes();
// The fixed import options of "load_example".
json_value example_import_options();

// Writes the example to home/synthetic-example.json through a private temporary
// file that is synced and renamed over any existing file, so a reader never sees
// a partial file. The path written, or the file system's error text.
Result<std::string> write_example_file(const std::string& home);

}  // namespace varnoke
