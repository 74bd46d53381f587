// Test helper: runs one Node script as a background stand-in inside the
// private network namespace, with a control folder the script and the test
// share (scripts, request logs, the "ready" file), and stops it by its process
// id; a test process that crashes takes it along (stand_in_process.h). Output
// goes to a log file under VARNOKE_TEST_LOG_DIR (or the control folder). Not
// thread-safe; one per stand-in, started from the test's main thread.
// Header-only, so that every test target that uses a stand-in gets it without
// a change to its build.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_value.h"
#include "stand_in_process.h"

namespace varnoke::testing {

inline std::string test_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class node_service {
 public:
  // `name` names the control folder and the log; `args` follow the script,
  // and "--control DIR" is added.
  node_service(std::string name, std::string script, std::vector<std::string> args)
      : name_(std::move(name)), script_(std::move(script)), args_(std::move(args)) {
    const std::filesystem::path work = test_env("VARNOKE_TEST_WORK").empty()
                                           ? std::filesystem::temp_directory_path()
                                           : std::filesystem::path(test_env("VARNOKE_TEST_WORK"));
    control_ = (work / (name_ + "-control-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(control_);
  }
  ~node_service() { stop(); }
  node_service(const node_service&) = delete;
  node_service& operator=(const node_service&) = delete;

  // Starts the script unless it runs, and waits for CONTROL/ready.
  void start() {
    if (pid_ > 0) return;
    std::filesystem::remove(std::filesystem::path(control_) / "ready");
    const std::string log_dir = test_env("VARNOKE_TEST_LOG_DIR").empty() ? control_ : test_env("VARNOKE_TEST_LOG_DIR");
    const std::string log =
        log_dir + "/" + name_ + "-" + std::to_string(getpid()) + "-" + std::to_string(starts_++) + ".log";
    std::vector<std::string> argv = {"node", script_};
    argv.insert(argv.end(), args_.begin(), args_.end());
    argv.push_back("--control");
    argv.push_back(control_);
    pid_ = start_stand_in(argv, log);
    if (pid_ <= 0) throw std::runtime_error("cannot start node");
    for (int i = 0; i < kReadyPolls; ++i) {
      if (std::filesystem::exists(std::filesystem::path(control_) / "ready")) return;
      std::this_thread::sleep_for(kReadyPoll);
    }
    throw std::runtime_error(name_ + " did not start; see " + log);
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& control() const { return control_; }

  // Writes CONTROL/file whole, by rename, so the script never reads half of it.
  void write_control(const std::string& file, const std::string& text) const {
    const std::filesystem::path target = std::filesystem::path(control_) / file;
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
    }
    std::filesystem::rename(tmp, target);
  }

  // The JSON lines of CONTROL/file (none when it does not exist).
  std::vector<json_value> read_lines(const std::string& file) const {
    std::ifstream in(std::filesystem::path(control_) / file, std::ios::binary);
    std::vector<json_value> out;
    for (std::string line; std::getline(in, line);) {
      if (auto v = parse_json(line)) out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  static constexpr int kReadyPolls = 500;
  static constexpr auto kReadyPoll = std::chrono::milliseconds(20);

  std::string name_;
  std::string script_;
  std::vector<std::string> args_;
  std::string control_;
  pid_t pid_ = -1;
  int starts_ = 0;
};

}  // namespace varnoke::testing
