// Test helper: checks at the process's thread limit, reached for real, in a
// child process of a user of its own (the limit does not hold root back)
// whose RLIMIT_NPROC is lowered below the threads it already has. The child's
// exit status is the number of its failed checks. Header-only.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace varnoke::testing {

// The exit status of a child that could not take a user of its own.
inline constexpr int kNoOwnUser = 77;

// Counts the child's failed checks, each named on its standard error.
struct child_checks {
  int failed = 0;
  void operator()(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    ++failed;
  }
};

// Holds the child's thread limit at one thread (so no thread can start)
// until raise().
class thread_limit {
 public:
  explicit thread_limit(child_checks& check) : check_(check) {
    getrlimit(RLIMIT_NPROC, &original_);
    rlimit none = original_;
    none.rlim_cur = 1;
    check_(setrlimit(RLIMIT_NPROC, &none) == 0, "lowering the thread limit");
  }
  void raise() { check_(setrlimit(RLIMIT_NPROC, &original_) == 0, "raising the thread limit"); }

 private:
  child_checks& check_;
  rlimit original_{};
};

// Runs `run` in a child process, as a user of its own when this process is
// root, and answers its exit status (kNoOwnUser when it could not take such a
// user); none when a signal ended it. A child that hangs is ended after 60 s.
inline std::optional<int> exit_status_of_child(int (*run)()) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    alarm(60);
    if (geteuid() == 0) {
      const uid_t id = 3000000000u + static_cast<uid_t>(getpid());
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(kNoOwnUser);
    }
    _exit(run());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace varnoke::testing
