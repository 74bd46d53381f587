// The command surface at the process's thread limit, reached for real
// (tests/support/thread_limit.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "shell/command_router.h"
#include "thread_limit.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

struct command_case {
  const char* name;
  const char* failure;
};
constexpr command_case kCommands[] = {
    {"research", "research_task_failed"},
    {"identity_session", "identity_verification_unavailable"},
    {"remembered_login", "login_vault_unavailable"},
};

json_value call_args(const char* action) {
  json_value a = json_value::object();
  a.set("action", action);
  a.set("payload", json_value::object());
  return a;
}

// Routes one call; the answer once it comes (none within 10 s: absent), and
// whether it came before route() returned.
struct routed {
  std::optional<Result<json_value>> answer;
  bool at_once = false;
};
routed route_and_wait(command_router& router, const char* name, const char* action) {
  auto promise = std::make_shared<std::promise<Result<json_value>>>();
  auto future = promise->get_future();
  routed r;
  if (!router.route(name, call_args(action), [promise](const Result<json_value>& a) { promise->set_value(a); }))
    return r;
  r.at_once = future.wait_for(0s) == std::future_status::ready;
  if (future.wait_for(10s) == std::future_status::ready) r.answer = future.get();
  return r;
}

// The child's whole run: the number of failed checks. Anything thrown ends
// it at once, as it would end the window.
int calls_past_the_thread_limit() noexcept {
  testing::child_checks check;
  std::promise<void> started, release;
  auto released = release.get_future().share();
  std::atomic<int> runs[3] = {};
  auto handler = [&](int index) {
    return [&, index](const std::string& action, const json_value&) -> Result<json_value> {
      ++runs[index];
      if (action == "hold") {
        started.set_value();
        released.wait();
      }
      return json_value(action);
    };
  };
  blocking_pool pool;
  command_router router({handler(0), handler(1), handler(2)}, pool);

  // One call holds the pool's only thread; then no thread can be started.
  auto held = std::async(std::launch::async, [&] { return route_and_wait(router, "research", "hold"); });
  started.get_future().wait();
  testing::thread_limit limit(check);

  for (const auto& c : kCommands) {
    routed r = route_and_wait(router, c.name, "refused");
    check(r.answer && *r.answer == fail(c.failure), std::string(c.name) + " answers its failure");
    check(r.at_once, std::string(c.name) + " is answered before route() returns");
  }

  // The limit raised again: the held call finishes, and every command runs.
  limit.raise();
  release.set_value();
  routed first = held.get();
  check(first.answer && *first.answer == json_value("hold"), "the held call answers");
  for (const auto& c : kCommands) {
    routed r = route_and_wait(router, c.name, "after");
    check(r.answer && *r.answer == json_value("after"), std::string(c.name) + " runs once threads can start");
  }
  // The refused calls never ran, then or later: nothing of them stayed queued.
  check(runs[0] == 2 && runs[1] == 1 && runs[2] == 1, "only the calls that were taken ran");
  return check.failed;
}

TEST(RouterAtTheThreadLimit, EveryCommandIsAnsweredWithItsFailureAndTheProcessGoesOn) {
  const auto status = testing::exit_status_of_child(calls_past_the_thread_limit);
  ASSERT_TRUE(status) << "the child ended by a signal";
  if (*status == testing::kNoOwnUser) GTEST_SKIP() << "no user of its own for the child";
  EXPECT_EQ(*status, 0) << "failed checks (see the child's standard error)";
}

}  // namespace
}  // namespace varnoke
