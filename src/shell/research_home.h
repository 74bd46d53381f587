// Where the workspace lives: VARNOKE_RESEARCH_HOME when it exists (even empty),
// else the application folder joined with "research-v1". The application folder
// is $XDG_DATA_HOME, else $HOME/.local/share, joined with the identifier.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace varnoke {

// Reads one environment variable: none when it does not exist.
using env_lookup = std::function<std::optional<std::string>(const char* name)>;
env_lookup process_environment();

inline constexpr const char* kUnknownPathError = "unknown_path: application data folder";
inline constexpr const char* kHomeNotAbsoluteError = "Research home must be absolute";

// $XDG_DATA_HOME (or $HOME/.local/share) + "/com.varnoke.research".
Result<std::string> application_folder(const env_lookup& env);
// The home to open. Fails with kUnknownPathError when no application folder can
// be formed (also when the variable is set) and with kHomeNotAbsoluteError.
Result<std::string> choose_research_home(const env_lookup& env);

}  // namespace varnoke
