// Result-or-error values. Failures carry the system's own error text
// ("workspace_already_open", "duplicate_json_key at line 1 column 10") and
// cross module boundaries as values; the command surface writes the text unchanged.
#pragma once

#include <expected>
#include <string>

namespace varnoke {

template <class T>
using Result = std::expected<T, std::string>;

// A result with no value: success or an error text.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string error) {
  return std::unexpected<std::string>(std::move(error));
}

}  // namespace varnoke
