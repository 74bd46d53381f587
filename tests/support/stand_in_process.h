// Test helper: starts a stand-in process (a test server, a Secret Service
// provider) that ends with the test process that started it, however that
// ends: a test that crashes or is killed leaves no stand-in behind on its
// ports or its bus name. Before it runs the program, the child asks the kernel
// for SIGKILL once its parent has gone (PR_SET_PDEATHSIG); SIGKILL, since a
// stand-in a test has stopped (SIGSTOP) takes no other signal. The kernel
// sends it when the thread that started the child ends, so a stand-in is
// started from a thread that outlives it (the test's main thread).
// Header-only, as node_service.h is.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace varnoke::testing {

// `name` when it names a path, else the first executable of that name on
// PATH; empty when there is none.
inline std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const std::string folder(folders.substr(0, end));
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts `argv` (its program looked up on PATH) with standard input from
// `input` (none: /dev/null) and standard output and error appended to the
// file `log`. The child's process id, or -1 when it cannot be started; a
// program that cannot be run ends at once with status 127.
inline pid_t start_stand_in(const std::vector<std::string>& argv, const std::string& log, int input = -1) {
  if (argv.empty()) return -1;
  const std::string program = program_path(argv[0]);
  if (program.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  // The child of a process with other threads: nothing but calls that are
  // safe after fork (no allocation) until the program runs.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(out, STDERR_FILENO) < 0) {
    _exit(127);
  }
  execve(program.c_str(), args.data(), environ);
  _exit(127);
}

}  // namespace varnoke::testing
