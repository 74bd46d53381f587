#include "shell/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

namespace varnoke {
namespace {

// Jobs that each wait for all the others can only finish when every one of
// them has a thread: the pool must grow instead of queueing behind a waiter.
TEST(BlockingPool, GrowsSoThatWaitingJobsDoNotBlockOthers) {
  constexpr int kJobs = 24;
  std::latch all_running(kJobs);
  std::atomic<int> finished{0};
  {
    blocking_pool pool;
    for (int i = 0; i < kJobs; ++i) {
      EXPECT_TRUE(pool.submit([&] {
        all_running.arrive_and_wait();
        ++finished;
      }));
    }
  }  // the destructor waits for every job
  EXPECT_EQ(finished.load(), kJobs);
}

TEST(BlockingPool, RunsQueuedJobsOnALimitedPool) {
  std::atomic<int> finished{0};
  {
    blocking_pool pool(2);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(pool.submit([&] { ++finished; }));
  }
  EXPECT_EQ(finished.load(), 100);
}

}  // namespace
}  // namespace varnoke
