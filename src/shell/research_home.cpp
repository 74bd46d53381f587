#include "shell/research_home.h"

#include <cstdlib>

#include "shell/app_config.h"

namespace varnoke {
namespace {

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string join(std::string base, std::string_view name) {
  if (base.empty() || base.back() != '/') base.push_back('/');
  base.append(name);
  return base;
}

}  // namespace

env_lookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<std::string> application_folder(const env_lookup& env) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && is_absolute(*xdg)) {
    return join(*xdg, kAppIdentifier);
  }
  if (auto home = env("HOME"); home && is_absolute(*home)) {
    return join(join(*home, ".local/share"), kAppIdentifier);
  }
  return fail(kUnknownPathError);
}

Result<std::string> choose_research_home(const env_lookup& env) {
  // The default is formed every time, so a missing application folder fails
  // start-up even when the variable names a home.
  auto folder = application_folder(env);
  if (!folder) return fail(folder.error());
  std::string default_home = join(*folder, kHomeFolderName);
  std::optional<std::string> chosen = env(std::string(kHomeVariable).c_str());
  std::string home = chosen ? *chosen : default_home;
  if (!is_absolute(home)) return fail(kHomeNotAbsoluteError);
  return home;
}

}  // namespace varnoke
