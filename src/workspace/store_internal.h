// Helpers shared by the store's own sources; not for other subsystems.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

// home joined with one path component.
std::string workspace_path(const std::string& home, std::string_view leaf);

// Creates a project with the trimmed name and makes it the active one: {id, name}.
Result<json_value> create_project(const std::string& home, const std::string& name);

// Sets (when given) and reads back the preferences.
Result<json_value> store_preferences(const std::string& home, const std::optional<json_value>& value);

// A JSON text shown through the ordinary reader; a text that does not read is null.
json_value json_or_null(std::optional<std::string_view> text);

}  // namespace varnoke
