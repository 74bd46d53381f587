// "task_remove": deletes a task of the active project that is not running,
// with its stored result. Its inputs may then be removed from the project.
#include "tasks/task_actions.h"
#include "tasks/task_record.h"

namespace varnoke {

Result<json_value> task_remove(const workspace_handle& ws, const std::string& id) {
  Result<sqlite_db> db = open_connection(ws.home);
  if (!db) return fail(db.error());
  Result<std::string> project = active_project_id(ws.home);
  if (!project) return fail(project.error());
  Result<std::int64_t> deleted = delete_task(*db, id, *project);
  if (!deleted) return fail(deleted.error());
  if (*deleted != 1) return fail("task_running_or_not_found");
  json_value answer = json_value::object();
  answer.set("removed", true);
  return answer;
}

}  // namespace varnoke
