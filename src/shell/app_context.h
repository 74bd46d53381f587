// The generated application context, built once at start-up: the configuration
// checked (the version must be a semantic version) and the asset table present.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace varnoke {

struct app_context {
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::vector<std::string> asset_paths;
};

Result<app_context> build_app_context();

}  // namespace varnoke
