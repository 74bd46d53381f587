// Helpers for the analysis tests: JSON literals and decimals from text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis::testing {

inline json_value J(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) {
    ADD_FAILURE() << "bad JSON literal: " << value.error() << " in " << text;
    return json_value();
  }
  return *value;
}

inline json_array rows_of(std::string_view text) {
  json_value v = J(text);
  return v.is_array() ? v.as_array() : json_array{};
}

inline decimal D(std::string_view text) {
  auto d = decimal::parse(text);
  if (!d) ADD_FAILURE() << "bad decimal literal " << text;
  return d.value_or(decimal());
}

// The text as a JSON string literal (the texts the tests pass need no escapes).
inline std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}

inline std::string compact(const json_value& v) { return to_compact_json(v); }
inline std::string compact(const json_array& v) { return to_compact_json(json_value(v)); }

// Events sorted and de-duplicated, as the kernel leaves them.
inline std::vector<std::string> distinct(std::vector<std::string> events) {
  std::sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end()), events.end());
  return events;
}

}  // namespace varnoke::analysis::testing
