// Runs that meet other actions while the kernel works: a second run of the
// same task, a pause or cancel, a newer claim, the end of the sign-in, and a
// program that stops while the task is running.
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

// The error text expected on a task that pause_running_tasks has paused.
constexpr const char* kSweepText = "Sign-in ended; create or resume the frozen run after signing in.";

class TaskConcurrency : public TaskTest {
 protected:
  void SetUp() override {
    load_example();
    id_ = prepare("history", std::nullopt);
  }
  Result<json_value> run_task() { return run("task_run", obj({{"id", id_}})); }
  // `during` runs once, inside the module of the next run.
  void once_during_module(std::function<void()> during) {
    // The flag is exchanged atomically and shared by copies of the hook. A run started from inside
    // `during` therefore finds it set and goes straight on to its module instead of calling
    // `during` again.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    during_module([fired, during] {
      if (!fired->exchange(true)) during();
    });
  }
  std::string id_;
};

TEST_F(TaskConcurrency, ASecondRunOfARunningTaskIsRefused) {
  std::string second;
  once_during_module([&] {
    // Runs on a thread of its own while the first run is inside its module and holds the claim.
    // get() keeps the first run there until the second has its answer.
    second = outcome(std::async(std::launch::async, [&] { return run_task(); }).get());
  });
  const json_value result = ok("task_run", obj({{"id", id_}}));
  EXPECT_EQ(second, "task_not_runnable");
  EXPECT_EQ(task(id_).status, "completed");
  EXPECT_EQ(*task(id_).result, to_compact_json(result));
}

TEST_F(TaskConcurrency, OfManyRunsStartedTogetherExactlyOneStoresAResult) {
  constexpr int kRuns = 8;
  std::latch start(kRuns);
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      // Holds the threads until all eight have arrived, so that their claims fall close together.
      // This needs std::launch::async: a deferred run would start only when its future is read,
      // and wait at the latch alone.
      start.arrive_and_wait();
      return outcome(run_task());
    }));
  }
  std::map<std::string, int> seen;
  for (auto& r : runs) ++seen[r.get()];
  // Exactly one "ok" and seven refusals; the map would also show a run that ended with some other
  // error.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"ok", 1}, {"task_not_runnable", kRuns - 1}}));
  EXPECT_EQ(task(id_).status, "completed");
}

// In each case the first run loses its claim while its module works, and its commit is refused
// with the same text. The cases differ in the row left behind and in whether the task can be run
// again.
TEST_F(TaskConcurrency, ARunThatLostItsClaimStoresNothing) {
  struct row {
    const char* name;
    std::function<void()> meanwhile;
    const char* status_after;
    bool result_after;  // the newer run's
    const char* run_again;
  } cases[] = {
      {"paused by the user", [&] { EXPECT_EQ(ok("task_status", obj({{"id", id_}, {"status", "paused"}})),
                                             obj({{"changed", 1}})); },
       "paused", false, "ok"},
      {"cancelled by the user", [&] { ok("task_status", obj({{"id", id_}, {"status", "cancelled"}})); },
       "cancelled", false, "task_not_runnable"},
      {"paused and claimed again by a newer run",
       [&] {
         // The pause makes the task claimable again; the nested run then completes before the
         // older one leaves its module.
         ok("task_status", obj({{"id", id_}, {"status", "paused"}}));
         ok("task_run", obj({{"id", id_}}));
       },
       "completed", true, "task_not_runnable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh task for each case, since the cases before may leave theirs completed or cancelled.
    id_ = prepare("history", std::nullopt);
    std::optional<std::string> token_of_first;
    once_during_module([&] {
      // Read before the interference, while the row still holds the first run's token.
      token_of_first = task(id_).run_token;
      c.meanwhile();
    });
    EXPECT_EQ(outcome(run_task()), "task_cancelled_or_paused");
    const task_row_state row = task(id_);
    EXPECT_EQ(row.status, c.status_after);
    EXPECT_EQ(row.result.has_value(), c.result_after);
    EXPECT_FALSE(row.error.has_value());
    EXPECT_EQ(row.run_token != token_of_first, c.result_after);  // only a newer claim replaces the token
    EXPECT_EQ(outcome(run_task()), c.run_again);
    if (std::string(c.run_again) == "ok") {
      EXPECT_NE(task(id_).run_token, token_of_first);
    }
  }
}

// The older run commits while the newer one still holds the task "running".
TEST_F(TaskConcurrency, AStaleRunCannotCommitWhileANewerClaimIsStillWorking) {
  std::promise<void> newer_in_kernel, stale_done;
  std::shared_future<void> stale_finished = stale_done.get_future().share();
  std::future<Result<json_value>> newer;
  std::atomic<int> module_calls{0};
  during_module([&] {
    // Call 0 is the older run: it pauses the task, starts the newer run and waits until that one
    // is in its module. Call 1 is the newer run, which stays there until the older one has been
    // refused.
    if (module_calls++ == 0) {
      ok("task_status", obj({{"id", id_}, {"status", "paused"}}));
      // The future is declared outside the hook because the destructor of a std::async future
      // waits for its thread. A local one would block the older run on the newer, which itself
      // waits for the older to finish.
      newer = std::async(std::launch::async, [&] { return run_task(); });
      newer_in_kernel.get_future().wait();
    } else {
      newer_in_kernel.set_value();
      stale_finished.wait();
    }
  });
  EXPECT_EQ(outcome(run_task()), "task_cancelled_or_paused");
  // The row is "running" again, but under the newer claim, so status alone could not tell the
  // older run that it has lost the task.
  EXPECT_EQ(task(id_).status, "running");
  EXPECT_FALSE(task(id_).result.has_value());
  stale_done.set_value();
  const Result<json_value> live = newer.get();
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(task(id_).status, "completed");
  EXPECT_EQ(task(id_).result, to_compact_json(*live));
}

TEST_F(TaskConcurrency, ASignInThatEndsWhileTheKernelWorksLetsNoResultBeStored) {
  struct row {
    const char* name;
    bool sweep_first;  // the store paused the task before the run's second check
    const char* error;
  } cases[] = {
      {"the run's own check pauses it", false, "Sign-in ended before result commit."},
      {"the sweep pauses it first", true, kSweepText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id_ = prepare("history", std::nullopt);
    once_during_module([&] {
      // Falls between the two sign-in checks of task_run: the one after the claim has passed, the
      // one before the commit is still to come.
      gate_.end_session(std::nullopt);
      if (c.sweep_first) {
        // Here the row is already paused with kSweepText when the run reaches its second check,
        // and that text has to survive.
        ASSERT_TRUE(pause_running_tasks(home_.home()));
      }
    });
    EXPECT_EQ(outcome(run_task()), "research_login_required");
    EXPECT_EQ(task(id_).status, "paused");
    EXPECT_EQ(task(id_).error, c.error);
    EXPECT_FALSE(task(id_).result.has_value());
    // Signed in again, the paused task runs to completion and keeps the pause text.
    sign_in();
    // The hook has already fired, so nothing ends the sign-in during this run.
    EXPECT_EQ(outcome(run_task()), "ok");
    EXPECT_EQ(task(id_).status, "completed");
    EXPECT_EQ(task(id_).error, c.error);
  }
}

// The database as it stands while a run is in its kernel, opened as the next
// start of the program would find it after a crash.
TEST_F(TaskConcurrency, ATaskRunningWhenTheProgramStopsIsInterruptedAtTheNextOpen) {
  std::promise<void> in_kernel, release;
  std::shared_future<void> released = release.get_future().share();
  once_during_module([&] {
    in_kernel.set_value();
    released.wait();
  });
  auto first = std::async(std::launch::async, [&] { return outcome(run_task()); });
  in_kernel.get_future().wait();
  // Taken while the run is held in its module; the token is compared with the copy's row further
  // down.
  const task_row_state running = task(id_);
  EXPECT_EQ(running.status, "running");
  const std::string copy = home_.tmp.dir() + "/after-crash";
  std::filesystem::create_directories(copy);
  {
    sqlite_db db = home_.db();
    // Writes a consistent copy of the database with the row still "running". The held run is then
    // released and completes in the original workspace, without touching the copy.
    exec_sql(db, "VACUUM INTO ?", {copy + "/workspace.sqlite"});
  }
  release.set_value();
  EXPECT_EQ(first.get(), "ok");

  // Opening the workspace is the step under test: it has to come before the query below, which
  // expects the row to be marked interrupted already.
  auto reopened = open_workspace(copy);
  ASSERT_TRUE(reopened) << reopened.error();
  sqlite_db db = *open_connection(copy);
  auto stmt = *db.prepare("SELECT status,error,run_token FROM tasks WHERE id=?");
  (void)stmt.bind_text(1, id_);
  ASSERT_TRUE(*stmt.step());
  EXPECT_EQ(*stmt.column_text(0), "interrupted");
  EXPECT_EQ(*stmt.column_text(1), "Interrupted before completion; create a new frozen run.");
  EXPECT_EQ(*stmt.column_optional_text(2), running.run_token);
  // Drops the open query, so that its read has ended before the actions below use the same
  // database.
  stmt = sqlite_stmt();
  auto on_copy = [&](const std::string& action) {
    return outcome(dispatch_research_action(action, obj({{"id", id_}}), **reopened, gate_, dialogs_, credentials_));
  };
  // An interrupted task cannot be claimed again as a paused one can, but it can still be removed.
  EXPECT_EQ(on_copy("task_run"), "task_not_runnable");
  EXPECT_EQ(on_copy("task_remove"), "ok");
}

}  // namespace
}  // namespace varnoke::testing
