// "task_status": the user pauses or cancels a prepared, running or paused task
// of any project. A running task's worker notices at its next guarded write.
#include "tasks/task_actions.h"
#include "tasks/task_record.h"

namespace varnoke {

Result<json_value> task_status(const workspace_handle& ws, const std::string& id, const std::string& status) {
  if (status != kTaskCancelled && status != kTaskPaused) return fail("invalid_task_status");
  Result<sqlite_db> db = open_connection(ws.home);
  if (!db) return fail(db.error());
  Result<std::int64_t> changed = set_task_status(*db, id, status);
  if (!changed) return fail(changed.error());
  json_value answer = json_value::object();
  answer.set("changed", *changed);
  return answer;
}

}  // namespace varnoke
