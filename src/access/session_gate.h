// The back end's only record of who is signed in: the current sign-in (in memory
// only) and a generation that grows whenever a sign-in ends or an activation
// begins. One per process, shared by every command call; all methods are
// thread-safe. The lock is held only to copy, compare, store or discard, never
// across an identity-service request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

struct sign_in_session {
  std::string base;   // as the page gave it; passed is_official_identity_base
  std::string token;  // 20 to 512 bytes
  json_value user;    // the service's user object at activation
};

// Checks base + token with the identity service: the user object, or an error code.
using identity_verifier =
    std::function<Result<json_value>(const std::string& base, const std::string& token)>;

// Thrown by every operation of a gate whose state was left unknown by a failure
// under its lock; the blocking job that meets it ends abnormally.
class session_gate_broken : public std::runtime_error {
 public:
  session_gate_broken() : std::runtime_error("session_gate_broken") {}
};

class session_gate {
 public:
  // The production gate verifies with the real identity-service check.
  session_gate();
  // Tests inject their own verifier.
  explicit session_gate(identity_verifier verifier);

  bool session_present();
  // Success while a session is present and the generation still equals `generation`;
  // else "research_login_required". Never touches the network.
  Status require_research_login(std::uint64_t generation);
  // Ends the session: unconditionally when `token` is none, else only when it is the
  // stored token. True when the call ended the session or was unconditional.
  bool end_session(const std::optional<std::string>& token);
  bool session_matches_login(std::string_view origin, std::string_view email,
                             std::uint64_t generation);
  Result<json_value> activate_session(const std::string& base, const std::string& token);
  // Re-verifies the stored session: the generation at which it was verified.
  Result<std::uint64_t> verify_session();

 private:
  template <class Fn>
  auto locked(Fn&& fn) -> decltype(fn());

  identity_verifier verifier_;
  std::mutex mu_;
  std::optional<sign_in_session> session_;
  std::uint64_t generation_ = 0;
  bool broken_ = false;
};

}  // namespace varnoke
