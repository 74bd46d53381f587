/*
 * Moves a task's row from status to status, with the WHERE clause of each UPDATE deciding whether
 * the move is still allowed. A function picks its statement and lists the texts in placeholder
 * order; run_statement binds and runs them and answers the number of changed rows. A row is
 * inserted first, then claimed, which stores the run token that the run's later writes must match.
 */
#include "tasks/task_record.h"

#include <initializer_list>

namespace varnoke {
namespace {

constexpr std::string_view kInsertPreparedSql =
    "INSERT INTO tasks(id,project,module,status,inputs,parameters,created_at) VALUES(?,?,?,'prepared',?,?,?)";
// Test and write are one statement, so of two competing claims the second changes no row. Claiming
// a paused task replaces its token, which shuts out the earlier run.
constexpr std::string_view kClaimSql =
    "UPDATE tasks SET status='running',run_token=? WHERE id=? AND status IN ('prepared','paused')";
// The token alone would not do: pausing or cancelling leaves it in the row, so the status test is
// what stops that run's result.
constexpr std::string_view kCompleteSql =
    "UPDATE tasks SET status='completed',result=? WHERE id=? AND status='running' AND run_token=?";
constexpr std::string_view kRunErrorSql =
    "UPDATE tasks SET status=?,error=? WHERE id=? AND status='running' AND run_token=?";
constexpr std::string_view kResultBudgetSql =
    "UPDATE tasks SET status='failed',error='result_storage_budget_exceeded' "
    "WHERE id=? AND run_token=? AND status='running'";
constexpr std::string_view kPauseBeforeCommitSql =
    "UPDATE tasks SET status='paused',error='Sign-in ended before result commit.' "
    "WHERE id=? AND run_token=? AND status='running'";
constexpr std::string_view kSetStatusSql =
    "UPDATE tasks SET status=? WHERE id=? AND status IN ('prepared','running','paused')";
constexpr std::string_view kDeleteSql = "DELETE FROM tasks WHERE id=? AND project=? AND status!='running'";

// Runs one statement with its texts bound in order; the rows it changed.
// Large texts (a result) stay with the caller until the statement is done.
Result<std::int64_t> run_statement(sqlite_db& db, std::string_view sql,
                                   std::initializer_list<std::string_view> texts) {
  Result<sqlite_stmt> stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  int index = 1;
  for (std::string_view text : texts) {
    if (auto bound = stmt->bind_text_unowned(index++, text); !bound) return fail(bound.error());
  }
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // SQLite counts the latest completed change on the connection, so this must be read before
  // another statement runs.
  return db.changes();
}

// Drops the count, so a statement that matched no row still counts as success.
Status as_status(Result<std::int64_t> changed) {
  if (!changed) return fail(changed.error());
  return {};
}

}  // namespace

bool is_runnable_status(std::string_view status) { return status == kTaskPrepared || status == kTaskPaused; }

Status insert_prepared_task(sqlite_db& db, const prepared_task& task) {
  return as_status(run_statement(db, kInsertPreparedSql,
                                 {task.id, task.project, task.module, task.inputs, task.parameters, task.created_at}));
}

Result<bool> claim_task(sqlite_db& db, const std::string& id, const std::string& token) {
  Result<std::int64_t> changed = run_statement(db, kClaimSql, {token, id});
  if (!changed) return fail(changed.error());
  return *changed == 1;
}

Result<std::int64_t> complete_task(sqlite_db& db, const std::string& id, const std::string& token,
                                   std::string_view result) {
  return run_statement(db, kCompleteSql, {result, id, token});
}

// "research_login_required" gives "paused", which can be claimed again; any other text gives
// "failed", which cannot.
Status store_run_error(sqlite_db& db, const std::string& id, const std::string& token, const std::string& error) {
  const std::string_view status = error == kResearchLoginRequired ? kTaskPaused : kTaskFailed;
  // The count is not looked at: a task paused, cancelled or claimed again
  // meanwhile keeps what it has.
  return as_status(run_statement(db, kRunErrorSql, {status, error, id, token}));
}

Status fail_over_result_budget(sqlite_db& db, const std::string& id, const std::string& token) {
  return as_status(run_statement(db, kResultBudgetSql, {id, token}));
}

Status pause_before_commit(sqlite_db& db, const std::string& id, const std::string& token) {
  return as_status(run_statement(db, kPauseBeforeCommitSql, {id, token}));
}

// Takes no token, so it acts on whichever run holds the task. The status text is written
// unchecked.
Result<std::int64_t> set_task_status(sqlite_db& db, const std::string& id, const std::string& status) {
  return run_statement(db, kSetStatusSql, {status, id});
}

// 0 does not tell a running task from an unknown id or another project's task.
Result<std::int64_t> delete_task(sqlite_db& db, const std::string& id, const std::string& project) {
  return run_statement(db, kDeleteSql, {id, project});
}

}  // namespace varnoke
