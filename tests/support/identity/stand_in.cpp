#include "identity/stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "build_config.h"
#include "common/sha256.h"

extern char** environ;

namespace varnoke::testing {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_atomically(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, p);
}

}  // namespace

bool inside_test_namespace() { return !env("VARNOKE_TEST_TLS_DIR").empty(); }

const std::string& register_secret(const std::string& secret) {
  const std::string file = env("VARNOKE_TEST_SECRETS_FILE");
  if (!file.empty()) {
    std::ofstream out(file, std::ios::app);
    out << secret << '\n';
  }
  return secret;
}

identity_stand_in::identity_stand_in(std::vector<std::string> listen) : listen_(std::move(listen)) {}

identity_stand_in::~identity_stand_in() { stop(); }

std::string identity_stand_in::tls_dir() const { return env("VARNOKE_TEST_TLS_DIR"); }

void identity_stand_in::start() {
  if (pid_ > 0) return;
  const fs::path work = env("VARNOKE_TEST_WORK").empty() ? fs::temp_directory_path() : fs::path(env("VARNOKE_TEST_WORK"));
  if (control_.empty())
    control_ = (work / ("identity-control-" + std::to_string(getpid()))).string();
  fs::create_directories(control_);
  if (!fs::exists(fs::path(control_) / "script.json")) write_atomically(fs::path(control_) / "script.json", "{}");
  fs::remove(fs::path(control_) / "ready");

  const std::string log_dir = env("VARNOKE_TEST_LOG_DIR").empty() ? control_ : env("VARNOKE_TEST_LOG_DIR");
  const std::string log = log_dir + "/identity-stand-in-" + std::to_string(getpid()) + "-" +
                          std::to_string(starts_++) + ".log";
  std::vector<std::string> argv = {"node", std::string(VARNOKE_SOURCE_DIR) + "/tests/support/identity/server.mjs",
                                   "--tls", tls_dir(), "--control", control_};
  for (const auto& l : listen_) {
    argv.push_back("--listen");
    argv.push_back(l);
  }
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start node");
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(fs::path(control_) / "ready")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("identity stand-in did not start; see " + log);
}

void identity_stand_in::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void identity_stand_in::script(const json_value& s) {
  write_atomically(fs::path(control_) / "script.json", to_compact_json(s));
}

std::vector<json_value> identity_stand_in::requests() {
  std::vector<json_value> out;
  std::istringstream lines(read_all(fs::path(control_) / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (auto v = parse_json(line)) out.push_back(std::move(*v));
  }
  return out;
}

std::size_t identity_stand_in::requests_with(const std::string& token) {
  const std::string hash = sha256_hex(token);
  std::size_t n = 0;
  for (const auto& r : requests())
    if (r["token_sha256"] == json_value(hash)) ++n;
  return n;
}

bool identity_stand_in::wait_held(const std::string& name, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (fs::exists(fs::path(control_) / "held" / name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void identity_stand_in::release(const std::string& name) {
  std::ofstream(fs::path(control_) / "release" / name) << "";
}

json_value service_user(const std::string& id, const std::string& email, const std::string& status) {
  json_value u = json_value::object();
  u.set("id", id);
  u.set("email", email);
  u.set("status", status);
  return u;
}

}  // namespace varnoke::testing
