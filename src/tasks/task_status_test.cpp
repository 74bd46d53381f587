// "task_status" and "task_remove" through the dispatcher.
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

class TaskStatus : public TaskTest {
 protected:
  // Rows inserted by hand take this id list as their frozen inputs, and the stored object also
  // gives a later prepare without inputs something to select.
  void SetUp() override { inputs_ = to_compact_json(ids({load_example()})); }
  std::string inputs_;
};

constexpr const char* kStatuses[] = {"prepared", "running",     "paused",  "completed",
                                     "failed",   "cancelled", "interrupted", "restored"};

// A status is compared byte for byte, so a capital letter, another spelling or a trailing blank is
// refused.
TEST_F(TaskStatus, OnlyPausedAndCancelledAreStatusesAUserSets) {
  const std::string id = insert_task("history", "prepared", inputs_);
  for (const char* status : {"Cancelled", "canceled", "running", "prepared", "", "paused "}) {
    EXPECT_EQ(outcome(run("task_status", obj({{"id", id}, {"status", status}}))), "invalid_task_status") << status;
    // The unknown id brings the same error, because task_status judges the status before it opens
    // the database.
    EXPECT_EQ(outcome(run("task_status", obj({{"id", "no-such"}, {"status", status}}))), "invalid_task_status");
  }
  EXPECT_EQ(task(id).status, "prepared");
}

TEST_F(TaskStatus, PausingAndCancellingChangeOnlyTasksThatCanStillRun) {
  for (const char* target : {"paused", "cancelled"}) {
    for (const char* from : kStatuses) {
      const std::string id = insert_task("history", from, inputs_);
      {
        sqlite_db db = home_.db();
        // The marker values show that a status change leaves error, result and run token as they
        // were, and the foreign project shows that it reaches beyond the active one.
        exec_sql(db, "UPDATE tasks SET error='e',result='{}',run_token='t',project='other' WHERE id=?", {id});
      }
      // "changed" counts matched rows, not differing ones: paused to paused answers 1, while
      // completed to paused answers 0 and the row stays completed.
      const bool changes = std::string(from) == "prepared" || std::string(from) == "running" ||
                           std::string(from) == "paused";
      EXPECT_EQ(ok("task_status", obj({{"id", id}, {"status", target}})), obj({{"changed", changes ? 1 : 0}}))
          << from << " -> " << target;
      const task_row_state row = task(id);
      EXPECT_EQ(row.status, changes ? target : from);
      EXPECT_EQ(row.error, "e");
      EXPECT_EQ(row.result, "{}");
      EXPECT_EQ(row.run_token, "t");
    }
  }
  // An id without a row is no error here, only a count of 0.
  EXPECT_EQ(ok("task_status", obj({{"id", "no-such"}, {"status", "paused"}})), obj({{"changed", 0}}));
}

// Pausing before the first run loses nothing, since a run may claim a paused row just as it claims
// a prepared one.
TEST_F(TaskStatus, APausedPreparedTaskStillRuns) {
  const std::string id = prepare("history", std::nullopt);
  ok("task_status", obj({{"id", id}, {"status", "paused"}}));
  EXPECT_EQ(outcome(run("task_run", obj({{"id", id}}))), "ok");
  EXPECT_EQ(task(id).status, "completed");
}

TEST_F(TaskStatus, RemovalTakesAnyTaskOfTheActiveProjectButARunningOne) {
  for (const char* status : kStatuses) {
    const std::string id = insert_task("history", status, inputs_);
    const bool removable = std::string(status) != "running";
    EXPECT_EQ(outcome(run("task_remove", obj({{"id", id}}))), removable ? "ok" : "task_running_or_not_found")
        << status;
    sqlite_db db = home_.db();
    // The row count confirms the answer: a refused removal must leave the running row stored.
    EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM tasks WHERE id=?", {id}), removable ? 0 : 1) << status;
  }
  const std::string elsewhere = insert_task("history", "completed", inputs_);
  {
    sqlite_db db = home_.db();
    exec_sql(db, "UPDATE tasks SET project='other' WHERE id=?", {elsewhere});
  }
  // Unlike a status change, removal stops at the active project. A foreign task, an unknown id and
  // a payload without an id share one error, so the caller can't tell them apart.
  EXPECT_EQ(outcome(run("task_remove", obj({{"id", elsewhere}}))), "task_running_or_not_found");
  EXPECT_EQ(outcome(run("task_remove", obj({{"id", "no-such"}}))), "task_running_or_not_found");
  EXPECT_EQ(outcome(run("task_remove", json_value())), "task_running_or_not_found");
  EXPECT_EQ(ok("task_remove", obj({{"id", prepare("history", std::nullopt)}})), obj({{"removed", true}}));
}

}  // namespace
}  // namespace varnoke::testing
