#include "platform/cancel_after.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace varnoke {
namespace {

using watch_clock = std::chrono::steady_clock;

// Cancels each registered cancellable once its deadline passes, from a thread
// of its own. Lives until the process ends.
class deadline_watch {
 public:
  static deadline_watch& shared() {
    static auto* watch = new deadline_watch;
    return *watch;
  }

  // False when the watching thread cannot be started.
  bool add(GCancellable* cancellable, watch_clock::time_point deadline) {
    std::lock_guard lock(mu_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    pending_.emplace(deadline, G_CANCELLABLE(g_object_ref(cancellable)));
    cv_.notify_one();
    return true;
  }

  void remove(GCancellable* cancellable) {
    GCancellable* dropped = nullptr;
    {
      std::lock_guard lock(mu_);
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second != cancellable) continue;
        dropped = it->second;
        pending_.erase(it);
        break;
      }
    }
    if (dropped) g_object_unref(dropped);
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      // A copy: the entry may be removed while the lock is released.
      const watch_clock::time_point deadline = first->first;
      if (watch_clock::now() < deadline) {
        cv_.wait_until(lock, deadline);
        continue;
      }
      GCancellable* due = first->second;
      pending_.erase(first);
      // Cancelling runs the handlers of the calls in flight: never under the lock.
      lock.unlock();
      g_cancellable_cancel(due);
      g_object_unref(due);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<watch_clock::time_point, GCancellable*> pending_;
  bool started_ = false;
};

}  // namespace

cancel_after::cancel_after(std::chrono::milliseconds timeout)
    : timeout_(timeout),
      cancellable_(g_cancellable_new()),
      armed_(deadline_watch::shared().add(cancellable_, watch_clock::now() + timeout)) {}

cancel_after::~cancel_after() {
  if (armed_) deadline_watch::shared().remove(cancellable_);
  g_object_unref(cancellable_);
}

void cancel_after::restart() {
  if (armed_) deadline_watch::shared().remove(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
  armed_ = deadline_watch::shared().add(cancellable_, watch_clock::now() + timeout_);
}

}  // namespace varnoke
