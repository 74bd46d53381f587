// The pool of blocking threads on which command jobs run (file, database,
// network work and waits on file dialogs). It grows when every thread is busy,
// up to kMaxBlockingThreads, so a job waiting on a dialog never holds up other
// calls; a job that needs a new thread when none can be started is refused
// rather than left queued. Thread-safe; the destructor waits for queued and
// running jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnoke {

inline constexpr std::size_t kMaxBlockingThreads = 512;

class blocking_pool {
 public:
  explicit blocking_pool(std::size_t max_threads = kMaxBlockingThreads);
  ~blocking_pool();
  blocking_pool(const blocking_pool&) = delete;
  blocking_pool& operator=(const blocking_pool&) = delete;

  // Queues the job, which then runs on a pool thread, and answers true. When
  // the job needs a new thread and none can be started (the process is at its
  // thread limit), the job is dropped unrun and the answer is false: the
  // caller answers for it. A job must not throw.
  [[nodiscard]] bool submit(std::function<void()> job);

 private:
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace varnoke
