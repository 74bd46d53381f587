// The fixed list of the ten analysis modules the kernel can run: id, titles in
// English and Chinese, a display label of their inputs, the kernel version and,
// for a module not yet usable, its status. Code, never read from the workspace.
// Pure; any thread.
#pragma once

#include <string_view>

#include "common/json_value.h"

namespace varnoke {

inline constexpr std::string_view kKernelVersion = "research-kernel-0.5.0";
inline constexpr std::string_view kAwaitingEvidence = "awaiting_evidence";

// The ten `module_descriptor` objects in registry order, built fresh per call.
json_value module_registry();
// The descriptor whose `id` equals `id` byte for byte, or null.
json_value find_module_descriptor(std::string_view id);

}  // namespace varnoke
