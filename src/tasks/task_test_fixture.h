// The fixture of the task tests: a real workspace in a temporary home, a
// signed-in gate whose identity check is a stand-in, scripted dialogs, and
// every action driven through the research dispatcher. The clock steps one
// millisecond per reading, so imports and tasks get distinct, ordered times.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/credential_store.h"
#include "shell/file_dialogs.h"
#include "shell/research_dispatcher.h"
#include "tasks/analysis_kernel.h"
#include "workspace/object_store.h"
#include "workspace/test_home.h"

namespace varnoke {
// Test failures show JSON values as compact text.
void PrintTo(const json_value& value, std::ostream* os);
}  // namespace varnoke

namespace varnoke::testing {

json_value J(std::string_view text);
// An object of the given members.
json_value obj(std::initializer_list<std::pair<std::string, json_value>> members);
json_value ids(std::initializer_list<std::string> list);
std::string outcome(const Result<json_value>& r);  // "ok" or the error text

// A task row as stored, columns by name.
struct task_row_state {
  std::string status;
  std::optional<std::string> error, result, run_token;
};

class TaskTest : public ::testing::Test {
 protected:
  TaskTest();
  ~TaskTest() override;

  Result<json_value> run(const std::string& action, const json_value& payload);
  // The answer of an action that must succeed (fails the test otherwise).
  json_value ok(const std::string& action, const json_value& payload);
  void sign_in();

  // Objects of the active project, through the dispatcher's own actions.
  std::string load_example();
  std::string import_lines(const std::string& name, const std::vector<std::string>& lines);
  // `count` order-book snapshots as one stored object, straight through the
  // store's ingest (for sizes an import would take long to parse).
  std::string ingest_books(std::size_t count);

  // Preflight, prepare and return the new task's id (fails the test on refusal).
  // No inputs given: every object of the active project.
  std::string prepare(const std::string& module, const std::optional<std::vector<std::string>>& inputs,
                      const json_value& parameters = json_value::object());
  // A frozen task inserted as it stands (for states preparation never makes).
  std::string insert_task(const std::string& module, const std::string& status, const std::string& inputs,
                          const std::string& parameters = "{}");
  task_row_state task(const std::string& id);
  std::string original_path(const std::string& object_id) const;

  // Runs `during` at the n-th reading of the clock from now on (1 = next).
  // It runs under the clock's lock: it must not read the clock itself.
  void on_clock_reading(int n, std::function<void()> during);
  // Runs `during` inside the module call of the next runs, then the module.
  void during_module(std::function<void()> during);

  open_home home_;
  std::optional<std::string> refuse_with_;
  session_gate gate_;
  scripted_dialogs dialogs_;
  memory_credential_store credentials_;

 private:
  std::atomic<std::int64_t> clock_ms_{1'700'000'000'000};
  std::atomic<int> readings_until_hook_{0};
  std::function<void()> clock_hook_;
};

}  // namespace varnoke::testing
