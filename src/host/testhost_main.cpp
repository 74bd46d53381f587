// varnoke-testhost [--port N]: opens the workspace as the program's start-up
// hook does, binds 127.0.0.1, prints "VARNOKE_TESTHOST http://127.0.0.1:PORT
// TOKEN" once it accepts connections, and serves until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/test_host.h"
#include "shell/app_config.h"
#include "shell/blocking_pool.h"
#include "shell/program_commands.h"
#include "shell/startup.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(varnoke::kStartupFailureExitCode);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) stop("varnoke-testhost: invalid --port");
      port = static_cast<int>(value);
    } else {
      stop("usage: varnoke-testhost [--port N]");
    }
  }

  // Signals are taken by one thread only, so every other thread starts with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  varnoke::stderr_message_box box;
  auto objects = varnoke::setup_research_home(varnoke::process_environment(), box);
  if (!objects) stop("varnoke-testhost: start-up failed: " + objects.error());

  varnoke::blocking_pool pool;
  varnoke::scripted_dialogs dialogs;
  varnoke::command_router router(varnoke::program_commands(*objects, dialogs), pool);
  std::string token = varnoke::make_host_token();
  varnoke::test_host host(router, dialogs, token);
  auto bound = host.bind(port);
  if (!bound) stop("varnoke-testhost: " + bound.error());

  std::thread waiter([&host, signals] {
    int received = 0;
    sigwait(&signals, &received);
    host.stop();
  });
  std::printf("VARNOKE_TESTHOST http://127.0.0.1:%d %s\n", *bound, token.c_str());
  std::fflush(stdout);
  host.run();
  // Stopped other than by a signal: wake the waiter so it can be joined.
  kill(getpid(), SIGTERM);
  waiter.join();
  return 0;
}
