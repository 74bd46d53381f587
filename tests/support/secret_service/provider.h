// Test helper: a Secret Service provider that a test starts and stops itself,
// on the session bus of tests/support/netns/keyring-session --no-provider (a
// bus that activates nothing, so a stopped provider stays gone): a real
// gnome-keyring, unlocked, the stand-in of silent_provider.cpp, which owns
// the name and never answers (or answers only what opening the service takes),
// or a stand-in given by its command line (prompting_provider.cpp, whose
// keyring is locked and unlocks through prompts). Stopped by its process id;
// a test process that crashes takes it along (stand_in_process.h).
// Header-only; the test target defines VARNOKE_SILENT_PROVIDER as the silent
// stand-in's path. Not thread-safe; made on the test's main thread.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stand_in_process.h"

namespace varnoke::testing {

class secret_provider {
 public:
  enum class kind {
    keyring,       // gnome-keyring-daemon, unlocked
    silent,        // owns the name, answers nothing
    opens_only,    // answers opening the service, nothing after it
  };

  explicit secret_provider(kind k) {
    if (k == kind::keyring) {
      start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true);
    } else {
      std::vector<std::string> argv = {VARNOKE_SILENT_PROVIDER};
      if (k == kind::opens_only) argv.push_back("--open-session");
      start(argv, false);
    }
  }
  // A stand-in given by its command line.
  explicit secret_provider(const std::vector<std::string>& argv) { start(argv, false); }
  ~secret_provider() { stop(); }
  secret_provider(const secret_provider&) = delete;
  secret_provider& operator=(const secret_provider&) = delete;

  // Kills the provider and waits until the bus name has no owner.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (!wait_owned(false)) throw std::runtime_error("org.freedesktop.secrets still owned");
  }

  // Stops the provider where it stands (SIGSTOP): it keeps the bus name and
  // its connection, and answers nothing from now on. A signal takes effect
  // only as each thread next runs, and one of them could still answer a call
  // made meanwhile: the wait lasts until every thread is seen stopped.
  void freeze() {
    if (pid_ <= 0) return;
    kill(pid_, SIGSTOP);
    for (int i = 0; i < 1000 && !all_threads_stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  // Spawns the provider (with the unlock password on its standard input, for
  // a keyring) and waits until it owns the bus name.
  void start(std::vector<std::string> argv, bool with_password) {
    // Both ends close as the provider's program runs: its standard input is a copy.
    int in[2] = {-1, -1};
    if (with_password && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = start_stand_in(argv, log_path(argv[0]), in[0]);
    const bool spawned = pid_ > 0;
    if (in[0] >= 0) {
      close(in[0]);
      // The same password for every keyring of this process: they share its HOME.
      const std::string& password = unlock_password();
      if (spawned && write(in[1], password.data(), password.size()) != static_cast<ssize_t>(password.size()))
        throw std::runtime_error("unlock password not written");
      close(in[1]);
    }
    if (!spawned) throw std::runtime_error("cannot start " + argv[0]);
    if (!wait_owned(true)) throw std::runtime_error(argv[0] + " never owned org.freedesktop.secrets");
  }

  static const std::string& unlock_password() {
    static const std::string password = [] {
      std::random_device random;
      std::string text;
      for (int i = 0; i < 24; ++i) text += "0123456789abcdef"[random() % 16];
      return text;
    }();
    return password;
  }

  static std::string log_path(const std::string& program) {
    const char* dir = std::getenv("VARNOKE_TEST_LOG_DIR");
    if (!dir) return "/dev/null";
    return std::string(dir) + "/" + program.substr(program.rfind('/') + 1) + "-" + std::to_string(getpid()) + ".log";
  }

  // Waits (up to 10 s) until org.freedesktop.secrets has an owner, or none.
  static bool wait_owned(bool owned) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool reached = false;
    for (int i = 0; i < 200 && !reached; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      reached = (has != FALSE) == owned;
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    return reached;
  }

  // Every thread of the provider is in the stopped state ('T' in its stat line).
  bool all_threads_stopped() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    GDir* dir = g_dir_open(tasks.c_str(), 0, nullptr);
    if (dir == nullptr) return false;
    bool stopped = true;
    while (const char* task = g_dir_read_name(dir)) {
      gchar* stat = nullptr;
      if (!g_file_get_contents((tasks + "/" + task + "/stat").c_str(), &stat, nullptr, nullptr)) continue;
      // "pid (name) S ...": the state follows the last ')'.
      const char* close = std::strrchr(stat, ')');
      stopped = stopped && close != nullptr && close[1] == ' ' && close[2] == 'T';
      g_free(stat);
    }
    g_dir_close(dir);
    return stopped;
  }

  pid_t pid_ = -1;
};

}  // namespace varnoke::testing
