// The "object_upgrade" research action: re-derives a stored object's records from
// its verified original with the current normalization and stores them as a new
// object of the active project in place of the old one (whose row, original and
// other links stay, so frozen tasks keep it). Runs on the dispatcher's blocking
// thread; no lock of its own.
#pragma once

#include <string>

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/workspace.h"

namespace varnoke {

// The handler: reads the payload member `id` as text.
Result<json_value> object_upgrade_action(const workspace_handle& ws, const json_value& payload);

// {new_object, normalized_records_changed, old_frozen_tasks_preserved: true}, or an error text.
Result<json_value> object_upgrade(const workspace_handle& ws, const std::string& id);

}  // namespace varnoke
