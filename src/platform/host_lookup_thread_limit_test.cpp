// Name resolution at the process's thread limit, reached for real
// (tests/support/thread_limit.h).
#include <gtest/gtest.h>

#include <chrono>

#include "platform/host_lookup.h"
#include "thread_limit.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

// The child's whole run: the number of failed checks.
int lookups_past_the_thread_limit() noexcept {
  testing::child_checks check;
  testing::thread_limit limit(check);
  // More lookups than the 16 places: each fails without a thread and gives
  // its place back.
  for (int i = 0; i < 20; ++i) {
    check(lookup_host("127.0.0.1", 5s) == std::unexpected(lookup_failure::unavailable),
          "a lookup without a thread is unavailable");
  }
  check(lookups_in_flight() == 0, "no place is kept");

  limit.raise();
  check(lookup_host("127.0.0.1", 5s) == std::vector<std::string>{"127.0.0.1"},
        "a lookup answers once threads can start");
  return check.failed;
}

TEST(LookupAtTheThreadLimit, ALookupWithoutAThreadKeepsNoPlace) {
  const auto status = testing::exit_status_of_child(lookups_past_the_thread_limit);
  ASSERT_TRUE(status) << "the child ended by a signal";
  if (*status == testing::kNoOwnUser) GTEST_SKIP() << "no user of its own for the child";
  EXPECT_EQ(*status, 0) << "failed checks (see the child's standard error)";
}

}  // namespace
}  // namespace varnoke
