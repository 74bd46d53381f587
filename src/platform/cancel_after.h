// A GCancellable that is cancelled once a time-out has passed, for blocking
// GIO and libsecret calls that take a cancellable but no time-out of their
// own. One watching thread, started on first use, cancels every such
// cancellable of the process at its deadline. Thread-safe.
#pragma once

#include <gio/gio.h>

#include <chrono>

namespace varnoke {

class cancel_after {
 public:
  explicit cancel_after(std::chrono::milliseconds timeout);
  ~cancel_after();
  cancel_after(const cancel_after&) = delete;
  cancel_after& operator=(const cancel_after&) = delete;

  // False when the watching thread could not be started: nothing would
  // cancel the calls, so they must not be made.
  bool armed() const { return armed_; }
  GCancellable* cancellable() const { return cancellable_; }
  // Starts the time-out again from now, on a new cancellable, for the calls
  // that follow a wait that must not count against them. No call may still
  // be using the old cancellable.
  void restart();

 private:
  std::chrono::milliseconds timeout_;
  GCancellable* cancellable_;
  bool armed_;
};

}  // namespace varnoke
