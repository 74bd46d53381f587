// The analysis modules as the kernel dispatches them: one entry per module id,
// all with the same shape. A module reads the run's rows (in the task's order,
// each carrying its "_provenance"), the validated scenario size and the frozen
// parameters object, and appends result rows and quality events to the run's
// lists; it never sorts or caps them. Pure; runs on the caller's thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"
#include "common/result.h"

namespace varnoke::analysis {

struct module_input {
  const json_array& rows;
  const decimal& size;            // 0 < size <= 1,000,000,000, checked by the kernel
  const json_value& parameters;   // a JSON object, checked by the kernel
};

struct module_output {
  json_array& results;                      // empty at the start of a run
  std::vector<std::string>& quality_events;  // empty at the start of a run
};

struct module_entry {
  std::string_view id;
  // Appends rows and events. Fails only for "ethfi" ("account_consent_required")
  // and "economics" ("evaluation_time_required"); nothing is appended then.
  Status (*run)(const module_input& input, module_output& output);
  // The note the kernel appends after a successful run; empty for the modules
  // that append their own note as their last step.
  std::string_view kernel_note;
};

// The ten modules in registry order ("combo" has no body: it appends nothing).
std::span<const module_entry> module_entries();
// The entry whose id equals `id` byte for byte, or nullptr.
const module_entry* find_module(std::string_view id);

}  // namespace varnoke::analysis
