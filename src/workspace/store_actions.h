// The research actions of the workspace store, as the dispatcher calls them:
// one function per action, each given the open workspace and the action's
// payload, whose members it reads leniently. Each opens its own connections;
// safe to call from several threads at once.
#pragma once

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/workspace.h"

namespace varnoke {

// "state": the workspace snapshot as a written value (its compact text); the
// payload is not read.
Result<json_value> state_action(const workspace_handle& ws, const json_value& payload);
// "preferences": member `value` when present (null included) is stored first.
Result<json_value> preferences_action(const workspace_handle& ws, const json_value& payload);
// "project_create": member `name` (text).
Result<json_value> project_create_action(const workspace_handle& ws, const json_value& payload);
// "project_activate": member `id` (text); answers the snapshot after the
// change, written as "state" answers it.
Result<json_value> project_activate_action(const workspace_handle& ws, const json_value& payload);
// The change of "project_activate" alone, with the same failures, answered
// with null: for a caller that reads only whether it succeeded.
Result<json_value> activate_project(const workspace_handle& ws, const json_value& payload);
// "object_preview": member `id` (text).
Result<json_value> object_preview_action(const workspace_handle& ws, const json_value& payload);
// "object_remove": member `id` (text).
Result<json_value> object_remove_action(const workspace_handle& ws, const json_value& payload);

// The snapshot itself, for the export and other readers.
Result<json_value> workspace_state(const workspace_handle& ws);
// The snapshot as a written value: byte for byte the compact text of
// workspace_state's value, written from the rows without building it.
Result<json_value> written_workspace_state(const workspace_handle& ws);

}  // namespace varnoke
