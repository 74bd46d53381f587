// "task_run" through the dispatcher: what ends a run and how the row is left,
// the row and size limits, the result budget and a module that throws.
#include <stdexcept>

#include "common/time_text.h"
#include "tasks/task_actions.h"
#include "tasks/task_record.h"
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

class TaskRun : public TaskTest {
 protected:
  Result<json_value> run_task(const std::string& id) { return run("task_run", obj({{"id", id}})); }
  void sql(const std::string& statement, std::initializer_list<std::string> params = {}) {
    sqlite_db db = home_.db();
    exec_sql(db, statement, params);
  }
};

TEST_F(TaskRun, OnlyPreparedAndPausedTasksRun) {
  const std::string example = load_example();
  const std::string inputs = to_compact_json(ids({example}));
  EXPECT_EQ(outcome(run_task("no-such-task")), "Query returned no rows");
  EXPECT_EQ(outcome(run("task_run", obj({{"id", 5}}))), "Query returned no rows");
  for (const char* status : {"completed", "failed", "cancelled", "interrupted", "restored", "running", "Prepared"}) {
    const std::string id = insert_task("history", status, inputs);
    sql("UPDATE tasks SET error='kept',run_token='old' WHERE id=?", {id});
    EXPECT_EQ(outcome(run_task(id)), "task_not_runnable") << status;
    const task_row_state row = task(id);
    EXPECT_EQ(row.status, status);
    EXPECT_EQ(row.error, "kept");
    EXPECT_EQ(row.run_token, "old");
  }
  for (const char* status : {"prepared", "paused"}) {
    EXPECT_EQ(outcome(run_task(insert_task("history", status, inputs))), "ok") << status;
  }
}

// The claim's own guard, without the status test that runs before it.
TEST_F(TaskRun, TheClaimTakesOnlyPreparedAndPausedRows) {
  sqlite_db db = home_.db();
  for (std::string_view status :
       {kTaskPrepared, kTaskRunning, kTaskPaused, kTaskCompleted, kTaskFailed, kTaskCancelled, kTaskInterrupted,
        kTaskRestored}) {
    SCOPED_TRACE(status);
    const std::string id = insert_task("history", std::string(status), "[]");
    sql("UPDATE tasks SET run_token='old' WHERE id=?", {id});
    const bool claimable = status == "prepared" || status == "paused";
    EXPECT_EQ(claim_task(db, id, "new"), claimable);
    EXPECT_EQ(task(id).status, claimable ? "running" : status);
    EXPECT_EQ(task(id).run_token, claimable ? "new" : "old");
  }
}

TEST_F(TaskRun, SizesThatAreNoScenarioEndTheRunFailed) {
  load_example();
  struct row {
    const char* size;
    const char* expected;
  } cases[] = {{"0", "invalid_size"},           {"-1", "invalid_size"},  {"abc", "invalid_size"},
               {"1000000000.1", "invalid_size"}, {"1000000000", "ok"}, {"0.5", "ok"}};
  for (const auto& c : cases) {
    const std::string id = prepare("history", std::nullopt, obj({{"size", c.size}}));
    EXPECT_EQ(outcome(run_task(id)), c.expected) << c.size;
    EXPECT_EQ(task(id).status, std::string(c.expected) == "ok" ? "completed" : "failed") << c.size;
    if (std::string(c.expected) != "ok") {
      EXPECT_EQ(task(id).error, c.expected);
    }
  }
  // A JSON number never gets frozen.
  EXPECT_EQ(outcome(run("task_prepare", obj({{"module", "history"}, {"parameters", J(R"({"size":5})")}}))),
            "financial_parameters_require_decimal_strings");
  // Frozen parameters that are not an object fail at the kernel's own check.
  const std::string odd = insert_task("history", "prepared", to_compact_json(ids({load_example()})), "[1]");
  EXPECT_EQ(outcome(run_task(odd)), "parameters_must_be_object");
  EXPECT_EQ(task(odd).status, "failed");
}

TEST_F(TaskRun, AtMostOneHundredThousandRecordsOverAllInputs) {
  const std::string big = ingest_books(99'999);
  const std::string one = ingest_books(1);
  const std::string two = ingest_books(2);
  const std::string fits = prepare("history", std::vector{big, one});
  const json_value result = ok("task_run", obj({{"id", fits}}));
  EXPECT_EQ(result["input_rows"], json_value(100000));
  EXPECT_EQ(result["results"].size(), 10000u);
  EXPECT_EQ(task(fits).status, "completed");

  // Preparation refuses the larger selection, so such a task is frozen by hand.
  auto plan = ok("task_preflight", obj({{"module", "history"}, {"parameters", J("{}")}, {"input_ids", ids({big, two})}}));
  EXPECT_EQ(plan["errors"], J(R"([{"code":"combined_row_budget_exceeded"}])"));
  const std::string over = insert_task("history", "prepared", to_compact_json(ids({big, two})));
  EXPECT_EQ(outcome(run_task(over)), "combined_row_budget_exceeded");
  EXPECT_EQ(task(over).status, "failed");
  EXPECT_EQ(task(over).error, "combined_row_budget_exceeded");
}

TEST_F(TaskRun, AModuleThatThrowsFailsTheTaskAndTheProgramKeepsServing) {
  load_example();
  const std::string id = prepare("history", std::nullopt);
  during_module([] { throw std::runtime_error("module fault"); });
  EXPECT_EQ(outcome(run_task(id)), "analysis_internal_error");
  EXPECT_EQ(task(id).status, "failed");
  EXPECT_EQ(task(id).error, "analysis_internal_error");
  set_module_runner_for_testing(nullptr);
  EXPECT_EQ(ok("state", json_value())["tasks"].at(0)["status"], json_value("failed"));
  EXPECT_EQ(outcome(run_task(prepare("history", std::nullopt))), "ok");
}

// Every task's result counts, in every project; the new one may bring the sum
// to the budget but not past it.
TEST_F(TaskRun, TheResultBudgetCoversTheWholeWorkspace) {
  load_example();
  const std::string first = prepare("history", std::nullopt);
  const std::size_t result_bytes = to_compact_json(ok("task_run", obj({{"id", first}}))).size();
  ok("task_remove", obj({{"id", first}}));
  const std::string filler = insert_task("history", "completed", "[]");
  const std::int64_t budget = 104857600;
  sqlite_db db = home_.db();
  auto set_filler = [&](std::int64_t bytes) {
    exec_sql(db, "UPDATE tasks SET result=?,project='elsewhere' WHERE id=?",
             {std::string(static_cast<std::size_t>(bytes), 'r'), filler});
  };
  // With a fixed clock the next identical run's result has the same length.
  set_clock_for_testing([] { return unix_time{1'800'000'000, 0}; });
  const std::string a = prepare("history", std::nullopt);
  const std::string b = prepare("history", std::nullopt);
  const std::string c = prepare("history", std::nullopt);
  const std::size_t fixed_bytes = to_compact_json(ok("task_run", obj({{"id", a}}))).size();
  EXPECT_GT(result_bytes, 0u);
  // a is stored; b fills the budget exactly.
  set_filler(budget - 2 * static_cast<std::int64_t>(fixed_bytes));
  EXPECT_EQ(outcome(run_task(b)), "ok");
  EXPECT_EQ(outcome(run_task(c)), "result_storage_budget_exceeded");
  EXPECT_EQ(task(c).status, "failed");
  EXPECT_EQ(task(c).error, "result_storage_budget_exceeded");
  EXPECT_FALSE(task(c).result.has_value());
}

TEST_F(TaskRun, ASignInThatEndedBeforeTheClaimCheckPausesTheTask) {
  load_example();
  const std::string id = prepare("history", std::nullopt);
  auto generation = gate_.verify_session();
  ASSERT_TRUE(generation);
  gate_.end_session(std::nullopt);
  sign_in();  // a new sign-in: the generation the run was given is stale
  EXPECT_EQ(outcome(task_run(*home_.ws, id, gate_, *generation)), "research_login_required");
  EXPECT_EQ(task(id).status, "paused");
  EXPECT_EQ(task(id).error, "research_login_required");
  EXPECT_EQ(outcome(run_task(id)), "ok");
  EXPECT_EQ(task(id).error, "research_login_required");  // kept by the completing run
}

}  // namespace
}  // namespace varnoke::testing
