#include "shell/blocking_pool.h"

namespace varnoke {

blocking_pool::blocking_pool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

blocking_pool::~blocking_pool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool blocking_pool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
    // Only start a thread when no idle one will take the job.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { worker(); });
      } catch (...) {
        // No thread would take it soon: it leaves the queue (still the last
        // entry, under the lock) instead of waiting there unanswered.
        queue_.pop_back();
        return false;
      }
    }
  }
  cv_.notify_one();
  return true;
}

void blocking_pool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left to run
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace varnoke
