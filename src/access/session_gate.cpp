/*
 * Holds the signed-in session behind one mutex and uses a generation counter to detect that it
 * changed while the lock was not held. Activation and re-verification share one pattern: copy the
 * generation under the lock, call the verifier unlocked, then lock again and compare before the
 * result counts. Ending a session and starting an activation both advance the counter, so a caller
 * holding an older number is refused.
 */
#include "access/session_gate.h"

#include <utility>

#include "access/identity_check.h"

namespace varnoke {

namespace {

constexpr const char* kLoginRequired = "research_login_required";
constexpr const char* kSessionChanged = "research_session_changed";

// Byte-wise equality that ignores the case of the letters A-Z only.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

session_gate::session_gate()
    : verifier_([](const std::string& base, const std::string& token) {
        return verify_identity(base, token);
      }) {}

session_gate::session_gate(identity_verifier verifier) : verifier_(std::move(verifier)) {}

// Runs `fn` under the lock. A failure inside (only memory exhaustion can happen
// while copying or storing) leaves the state unknown, so the gate is marked
// broken and every later operation throws instead of answering from it.
template <class Fn>
auto session_gate::locked(Fn&& fn) -> decltype(fn()) {
  std::lock_guard<std::mutex> hold(mu_);
  if (broken_) throw session_gate_broken();
  try {
    return fn();
  } catch (...) {
    broken_ = true;
    throw;
  }
}

bool session_gate::session_present() {
  return locked([&] { return session_.has_value(); });
}

Status session_gate::require_research_login(std::uint64_t generation) {
  return locked([&]() -> Status {
    if (session_ && generation_ == generation) return {};
    return fail(kLoginRequired);
  });
}

bool session_gate::end_session(const std::optional<std::string>& token) {
  return locked([&] {
    // With a token, a mismatch or an empty gate returns false and leaves the generation alone.
    // Without one, the generation moves even when no session is stored, which is what cancels an
    // activation still waiting on the verifier.
    if (token && !(session_ && session_->token == *token)) return false;
    ++generation_;
    session_.reset();
    return true;
  });
}

bool session_gate::session_matches_login(std::string_view origin, std::string_view email,
                                         std::uint64_t generation) {
  return locked([&] {
    if (generation_ != generation || !session_) return false;
    // The stored base is reduced to its origin here, so the caller's origin has to be in that same
    // form; a base with no origin matches nothing.
    auto session_origin = identity_origin(session_->base);
    if (!session_origin || *session_origin != origin) return false;
    const auto user_email = session_->user["email"].if_string();
    return user_email && ascii_case_equal(*user_email, email);
  });
}

Result<json_value> session_gate::activate_session(const std::string& base,
                                                  const std::string& token) {
  const std::uint64_t started = locked([&] {
    ++generation_;
    session_.reset();
    return generation_;
  });
  Result<json_value> user = verifier_(base, token);
  if (!user) return user;
  return locked([&]() -> Result<json_value> {
    // If a second activation moved the counter from 5 to 6 during the request, the first one,
    // started at 5, stores nothing.
    if (generation_ != started) return fail(kSessionChanged);
    session_ = sign_in_session{base, token, *user};
    return std::move(*user);
  });
}

Result<std::uint64_t> session_gate::verify_session() {
  struct snapshot {
    std::uint64_t generation;
    std::string base;
    std::string token;
    json_value user_id;
  };
  std::optional<snapshot> copy = locked([&]() -> std::optional<snapshot> {
    if (!session_) return std::nullopt;
    return snapshot{generation_, session_->base, session_->token, session_->user["id"]};
  });
  if (!copy) return fail(kLoginRequired);

  Result<json_value> fresh = verifier_(copy->base, copy->token);
  if (!fresh) {
    // Ending by the copied token spares a session activated meanwhile under a different one.
    end_session(copy->token);
    return fail(std::move(fresh.error()));
  }
  // A user that is not an object, or has no id, reads as null on both sides.
  if (!((*fresh)["id"] == copy->user_id)) {
    end_session(copy->token);
    return fail(kSessionChanged);
  }
  // Matching ids don't prove the session is still in place: it may have ended or been replaced
  // during the request, so the snapshot's generation is checked last.
  if (auto ok = require_research_login(copy->generation); !ok) return fail(ok.error());
  return copy->generation;
}

}  // namespace varnoke
