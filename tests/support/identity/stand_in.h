// Test helper: starts the identity-service stand-in (server.mjs) inside the
// private network namespace of tests/support/netns/run, scripts it, reads its
// request log, and stops it by its process id. Not thread-safe; one per test suite.
#pragma once

#include <string>
#include <vector>

#include "common/json_value.h"
#include "node_service.h"

namespace varnoke::testing {

// True inside tests/support/netns/run (its TLS folder is known).
bool inside_test_namespace();
// Remembers a secret a test uses, for the scan of every log and standard error
// after the run (VARNOKE_TEST_SECRETS_FILE); returns it unchanged.
const std::string& register_secret(const std::string& secret);

class identity_stand_in {
 public:
  explicit identity_stand_in(std::vector<std::string> listen = {"127.0.0.1:443", "127.0.0.1:8080"});
  ~identity_stand_in();
  void start();
  void stop();

  // Replaces the whole script ({"tokens": {...}, "foreign_cert": bool}).
  void script(const json_value& script);
  // Requests logged so far: all of them, or those that carried `token`.
  std::vector<json_value> requests();
  std::size_t requests_with(const std::string& token);
  // Latches: wait until a request is held at `name`; let it answer.
  bool wait_held(const std::string& name, int timeout_ms = 5000);
  void release(const std::string& name);

  std::string tls_dir() const;

 private:
  node_service node_;
};

// A user object as the service answers it.
json_value service_user(const std::string& id, const std::string& email,
                        const std::string& status = "active");

}  // namespace varnoke::testing
