// "task_run": claim a frozen task with a new run token, check the sign-in,
// re-verify every input, run the kernel, check the sign-in again and commit
// the result within the result budget, all writes guarded by the token.
// Every failure after the claim is written into the row: the task never stays
// "running" because of this run.
#include "common/text_util.h"
#include "common/time_text.h"
#include "tasks/analysis_kernel.h"
#include "tasks/run_inputs.h"
#include "tasks/task_actions.h"
#include "tasks/task_record.h"

namespace varnoke {
namespace {

constexpr std::int64_t kMaxStoredResultBytes = 104857600;  // all results of the workspace together

constexpr std::string_view kLoadTaskSql = "SELECT module,status,inputs,parameters FROM tasks WHERE id=?";
constexpr std::string_view kResultBytesSql = "SELECT COALESCE(SUM(length(result)),0) FROM tasks";
constexpr std::string_view kInputsNotIds = "invalid type: expected a JSON array of object ids";
constexpr std::string_view kSyntheticSentence =
    "Synthetic illustrative records are included. This run is not historical market evidence.";

struct task_row {
  std::string module, status, inputs, parameters;
};

struct claimed_run {
  sqlite_db& db;
  std::string home;
  std::string id;
  std::string token;
  task_row task;
};

Result<task_row> load_task(sqlite_db& db, const std::string& id) {
  Result<sqlite_stmt> stmt = db.prepare(kLoadTaskSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
  Result<bool> row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRowsText));
  task_row out;
  std::string* columns[] = {&out.module, &out.status, &out.inputs, &out.parameters};
  for (int index = 0; index < 4; ++index) {
    Result<std::string> text = stmt->column_text(index);
    if (!text) return fail(text.error());
    *columns[index] = std::move(*text);
  }
  return out;
}

// The error store: the error written into the row under this run's token, then
// answered; the database's text instead when that write fails.
Result<json_value> store_failure(claimed_run& run, const std::string& error) {
  if (auto stored = store_run_error(run.db, run.id, run.token, error); !stored) return fail(stored.error());
  return fail(error);
}

Result<json_array> read_input_ids(const std::string& text) {
  Result<json_value> inputs = parse_json(text);
  if (!inputs) return fail(inputs.error());
  const json_array* ids = inputs->if_array();
  if (ids == nullptr) return fail(std::string(kInputsNotIds));
  for (const json_value& id : *ids) {
    if (!id.is_string()) return fail(std::string(kInputsNotIds));
  }
  return *ids;
}

// The inputs verified, the kernel's envelope and the run's additions.
Result<json_value> analyse(claimed_run& run) {
  Result<json_array> ids = read_input_ids(run.task.inputs);
  if (!ids) return fail(ids.error());
  Result<run_inputs> inputs = load_run_inputs(run.home, run.db, *ids);
  if (!inputs) return fail(inputs.error());
  Result<json_value> parameters = parse_json(run.task.parameters);
  if (!parameters) return fail(parameters.error());
  Result<json_value> result = run_analysis(run.task.module, inputs->rows, *parameters);
  if (!result) return fail(result.error());
  inputs->rows.clear();

  result->set("source_object_ids", json_value(std::move(*ids)));
  if (inputs->synthetic) {
    // After the kernel's sorting, so the sentence closes the list.
    result->as_object()["quality_events"].push_back(kSyntheticSentence);
  }
  result->set("input_sources", std::move(inputs->sources));
  result->set("completed_at", now_rfc3339());
  return result;
}

enum class commit_outcome { committed, not_running, over_budget };

// The result budget and the commit (or the budget failure) in one immediate
// transaction, so no other run's result can land between the sum and the write.
// A failure is the database's text; nothing was written then.
Result<commit_outcome> commit_within_budget(claimed_run& run, std::string_view text) {
  Result<immediate_transaction> tx = immediate_transaction::begin(run.db);
  if (!tx) return fail(tx.error());
  Result<std::int64_t> stored = query_int64(run.db, kResultBytesSql);
  if (!stored) return fail(stored.error());
  commit_outcome outcome = commit_outcome::committed;
  if (*stored + static_cast<std::int64_t>(text.size()) > kMaxStoredResultBytes) {
    if (auto s = fail_over_result_budget(run.db, run.id, run.token); !s) return fail(s.error());
    outcome = commit_outcome::over_budget;
  } else {
    Result<std::int64_t> changed = complete_task(run.db, run.id, run.token, text);
    if (!changed) return fail(changed.error());
    if (*changed == 0) outcome = commit_outcome::not_running;
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return outcome;
}

// Everything after the claim.
Result<json_value> finish_claimed(claimed_run& run, session_gate& gate, std::uint64_t generation) {
  if (!gate.require_research_login(generation)) return store_failure(run, std::string(kResearchLoginRequired));
  Result<json_value> result = analyse(run);
  if (!result) return store_failure(run, result.error());
  // The sign-in may have ended while the kernel worked: no result is stored then.
  if (!gate.require_research_login(generation)) {
    if (auto paused = pause_before_commit(run.db, run.id, run.token); !paused) return fail(paused.error());
    return fail(std::string(kResearchLoginRequired));
  }
  const std::string text = to_compact_json(*result);
  Result<commit_outcome> outcome = commit_within_budget(run, text);
  // A failed sum or write goes through the error store, so the row does not stay "running".
  if (!outcome) return store_failure(run, outcome.error());
  switch (*outcome) {
    case commit_outcome::over_budget:
      return fail("result_storage_budget_exceeded");
    case commit_outcome::not_running:
      return fail("task_cancelled_or_paused");
    case commit_outcome::committed:
      break;
  }
  return result;
}

}  // namespace

Result<json_value> task_run(const workspace_handle& ws, const std::string& id, session_gate& gate,
                            std::uint64_t generation) {
  Result<sqlite_db> db = open_connection(ws.home);
  if (!db) return fail(db.error());
  Result<task_row> task = load_task(*db, id);
  if (!task) return fail(task.error());
  if (!is_runnable_status(task->status)) return fail("task_not_runnable");
  claimed_run run{*db, ws.home, id, uuid_v4(), std::move(*task)};
  Result<bool> claimed = claim_task(*db, id, run.token);
  if (!claimed) return fail(claimed.error());
  if (!*claimed) return fail("task_not_runnable");

  try {
    return finish_claimed(run, gate, generation);
  } catch (const session_gate_broken&) {
    // The sign-in state is unknown: the task waits for a sign-in like after a
    // sign-in ended, and the job ends abnormally as the gate requires.
    (void)store_run_error(*db, id, run.token, std::string(kResearchLoginRequired));
    throw;
  } catch (...) {
    return store_failure(run, std::string(kAnalysisInternalError));
  }
}

}  // namespace varnoke
