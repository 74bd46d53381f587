// "task_prepare": a vetted selection frozen into a new "prepared" task. The
// check of the project's objects and the insert share one immediate
// transaction, so nothing can be unlinked or switched between them.
#include <set>

#include "common/text_util.h"
#include "common/time_text.h"
#include "tasks/analysis_kernel.h"
#include "tasks/module_registry.h"
#include "tasks/task_actions.h"
#include "tasks/task_record.h"

namespace varnoke {
namespace {

constexpr std::size_t kMaxParametersBytes = 16000;

constexpr std::string_view kProjectObjectIdsSql =
    "SELECT o.sha FROM objects o JOIN links l ON o.sha=l.sha WHERE l.project=? "
    "ORDER BY o.created_at ASC,o.rowid ASC";

// The project's object ids, in project order, that the plan named.
Result<json_value> frozen_inputs(sqlite_db& db, const std::string& project, const json_value& plan_ids) {
  std::set<std::string, std::less<>> named;
  if (const json_array* ids = plan_ids.if_array()) {
    for (const json_value& id : *ids) {
      if (const std::string* text = id.if_string()) named.insert(*text);
    }
  }
  Result<sqlite_stmt> stmt = db.prepare(kProjectObjectIdsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, project); !b) return fail(b.error());
  json_value inputs = json_value::array();
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return inputs;
    Result<std::string> id = stmt->column_text(0);
    if (!id) return fail(id.error());
    if (named.contains(*id)) inputs.push_back(std::move(*id));
  }
}

}  // namespace

Result<json_value> task_prepare(const workspace_handle& ws, const std::string& module,
                                const json_value& parameters, const json_value& input_ids) {
  Result<json_value> plan = task_preflight(ws, module, parameters, input_ids);
  if (!plan) return fail(plan.error());
  if (!(*plan)["can_prepare"].is_true()) return fail("input_preflight_failed");
  if (auto valid = validate_analysis_parameters(parameters); !valid) return fail(valid.error());
  if (find_module_descriptor(module).is_null()) return fail("unknown_module");
  // The limit applies to the parameters as received, before any member is added.
  if (to_compact_json(parameters).size() > kMaxParametersBytes) return fail("parameters_too_large");

  Result<sqlite_db> db = open_connection(ws.home);
  if (!db) return fail(db.error());
  // Held from before the project test to the insert: no project switch, unlink
  // or other write can land in between.
  Result<immediate_transaction> tx = immediate_transaction::begin(*db);
  if (!tx) return fail(tx.error());
  Result<std::string> project = active_project_id(ws.home);
  if (!project) return fail(project.error());
  const std::string* planned_project = (*plan)["project_id"].if_string();
  if (planned_project == nullptr || *planned_project != *project) return fail("project_changed_during_prepare");
  Result<json_value> inputs = frozen_inputs(*db, *project, (*plan)["input_ids"]);
  if (!inputs) return fail(inputs.error());

  prepared_task task;
  task.id = uuid_v4();
  json_value frozen = parameters;
  if (module == "economics" && !frozen.contains("evaluation_at_ms")) frozen.set("evaluation_at_ms", now_unix_ms());
  task.project = *project;
  task.module = module;
  task.inputs = to_compact_json(*inputs);
  task.parameters = to_compact_json(frozen);
  task.created_at = now_rfc3339();
  if (auto inserted = insert_prepared_task(*db, task); !inserted) return fail(inserted.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());

  json_value answer = json_value::object();
  answer.set("id", task.id);
  answer.set("status", kTaskPrepared);
  return answer;
}

}  // namespace varnoke
