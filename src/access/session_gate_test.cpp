/*
 * Exercises the session gate against a scripted verifier, first in sequence and then with calls
 * that overlap. The fixture scripts two users, one per token, and the gate calls back into the
 * fake service for each activation and re-verification. In the overlapping tests one thread is
 * parked inside the verifier while the test thread changes the gate; the order is hold, start the
 * async call, wait for the entry signal, act, then release.
 */
#include "access/session_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace varnoke {
namespace {

const std::string kBase = "https://id-a.varnoke.test";
const std::string kTokenA = "token-aaaaaaaaaaaaaaaaaaaa";
const std::string kTokenB = "token-bbbbbbbbbbbbbbbbbbbb";

json_value user(std::string id, std::string email) {
  json_value u = json_value::object();
  u.set("id", std::move(id));
  u.set("email", std::move(email));
  u.set("status", "active");
  return u;
}

// A scripted identity service: an answer per token, a call count, and an
// optional hold that keeps one verification waiting until released.
struct fake_service {
  std::mutex mu;
  std::map<std::string, Result<json_value>> answers;
  std::atomic<int> calls{0};
  std::string hold_token;
  std::promise<void> entered;
  std::shared_future<void> release;

  identity_verifier verifier() {
    return [this](const std::string&, const std::string& token) -> Result<json_value> {
      ++calls;
      std::shared_future<void> wait_for;
      {
        std::lock_guard<std::mutex> g(mu);
        if (!hold_token.empty() && token == hold_token) {
          // Clearing the token makes the hold apply to one call, so later checks of the same token
          // go through and the promise isn't set twice, which would throw.
          hold_token.clear();
          entered.set_value();
          wait_for = release;
        }
      }
      // The wait happens with the mutex released, so other verifications and calls to set still
      // proceed. The answer is looked up after the wait, so one scripted while the call is parked
      // is the one returned.
      if (wait_for.valid()) wait_for.wait();
      std::lock_guard<std::mutex> g(mu);
      auto it = answers.find(token);
      if (it == answers.end()) return fail("research_login_required");
      return it->second;
    };
  }
  void set(const std::string& token, Result<json_value> r) {
    std::lock_guard<std::mutex> g(mu);
    answers.insert_or_assign(token, std::move(r));
  }
  // The next verification of `token` waits inside the service until the promise is set.
  std::future<void> hold(const std::string& token, std::promise<void>& releaser) {
    std::lock_guard<std::mutex> g(mu);
    hold_token = token;
    // Each hold needs a fresh promise, as a promise can be fulfilled once and hand out its future
    // once.
    entered = std::promise<void>();
    release = releaser.get_future().share();
    return entered.get_future();
  }
};

struct SessionGateTest : ::testing::Test {
  // Declared before the gate because the gate's verifier keeps a pointer to it; members are
  // destroyed in reverse order, so the service outlives the gate.
  fake_service service;
  session_gate gate{service.verifier()};
  void SetUp() override {
    service.set(kTokenA, user("u1", "Ann@Example.com"));
    service.set(kTokenB, user("u2", "bob@example.com"));
  }
};

TEST_F(SessionGateTest, FreshGateIsSignedOutAndVerifiesWithoutRequest) {
  EXPECT_FALSE(gate.session_present());
  // Zero is the gate's starting generation, so this refusal comes from the absent session and not
  // from a number mismatch.
  EXPECT_EQ(gate.require_research_login(0).error(), "research_login_required");
  EXPECT_EQ(gate.verify_session().error(), "research_login_required");
  EXPECT_EQ(service.calls, 0);
}

TEST_F(SessionGateTest, GenerationMovesOncePerEvent) {
  EXPECT_TRUE(gate.end_session(std::nullopt));  // 0 -> 1 on an empty gate
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));  // -> 2
  EXPECT_EQ(gate.verify_session().value(), 2u);
  EXPECT_FALSE(gate.end_session(kTokenB));  // another token: nothing changes
  EXPECT_TRUE(gate.session_present());
  EXPECT_EQ(gate.verify_session().value(), 2u);
  EXPECT_TRUE(gate.require_research_login(2));
  EXPECT_TRUE(gate.end_session(kTokenA));  // -> 3
  EXPECT_FALSE(gate.session_present());
  EXPECT_FALSE(gate.require_research_login(2));
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));  // -> 4
  EXPECT_EQ(gate.verify_session().value(), 4u);
}

TEST_F(SessionGateTest, FailedActivationEndsThePreviousSession) {
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
  // The new token's failure still costs token A its session, since activation clears the gate
  // before it asks the verifier.
  service.set(kTokenB, fail("identity_verification_unavailable"));
  EXPECT_EQ(gate.activate_session(kBase, kTokenB).error(), "identity_verification_unavailable");
  EXPECT_FALSE(gate.session_present());
}

TEST_F(SessionGateTest, ActivationAnswersTheVerifiedUser) {
  auto u = gate.activate_session(kBase, kTokenA);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, user("u1", "Ann@Example.com"));
}

TEST_F(SessionGateTest, VerifyFailuresEndTheSessionAndPassTheErrorOn) {
  for (const char* error : {"identity_verification_unavailable", "invalid_identity_response",
                            "research_login_required"}) {
    SCOPED_TRACE(error);
    // Scripted anew in each round, because the round before left this token answering with an
    // error.
    service.set(kTokenA, user("u1", "ann@example.com"));
    ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
    service.set(kTokenA, fail(error));
    EXPECT_EQ(gate.verify_session().error(), error);
    EXPECT_FALSE(gate.session_present());
  }
}

TEST_F(SessionGateTest, AnotherUserIdEndsTheSessionAChangedEmailDoesNot) {
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
  // Same id, different email: verification passes and the stored user isn't refreshed, so the
  // login match keeps using the address from activation.
  service.set(kTokenA, user("u1", "new@example.com"));
  auto g = gate.verify_session();
  ASSERT_TRUE(g);
  // The stored user is the one of the activation.
  EXPECT_TRUE(gate.session_matches_login("https://id-a.varnoke.test", "ann@example.com", *g));
  EXPECT_FALSE(gate.session_matches_login("https://id-a.varnoke.test", "new@example.com", *g));

  service.set(kTokenA, user("u9", "ann@example.com"));
  EXPECT_EQ(gate.verify_session().error(), "research_session_changed");
  EXPECT_FALSE(gate.session_present());
}

TEST_F(SessionGateTest, NumericIdsCompareByTheirText) {
  json_value u1 = user("", "a@b.c");
  u1.set("id", json_value::number_from_text("1"));
  service.set(kTokenA, u1);
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
  // 1 and 1.0 are equal as numbers, but as ids they count as different, so verification reports a
  // changed session.
  u1.set("id", json_value::number_from_text("1.0"));
  service.set(kTokenA, u1);
  EXPECT_EQ(gate.verify_session().error(), "research_session_changed");
}

TEST_F(SessionGateTest, SessionMatchesLogin) {
  service.set(kTokenA, user("u1", "Ann.\xC3\x89@Example.com"));  // "É"
  // Upper-case host, default port and trailing slash must all drop out of the origin for this base
  // to match the plain origin in the rows.
  ASSERT_TRUE(gate.activate_session("https://ID-A.varnoke.test:443/", kTokenA));
  const std::uint64_t g = gate.verify_session().value();
  struct row {
    const char* origin;
    const char* email;
    bool match;
  } rows[] = {
      {"https://id-a.varnoke.test", "ann.\xC3\x89@example.com", true},
      {"https://id-a.varnoke.test", "ANN.\xC3\x89@EXAMPLE.COM", true},
      {"https://id-a.varnoke.test", "ann.\xC3\xA9@example.com", false},  // "é": not ASCII
      {"https://id-a.varnoke.test:8080", "ann.\xC3\x89@example.com", false},
      {"https://id-b.varnoke.test", "ann.\xC3\x89@example.com", false},
      {"https://id-a.varnoke.test", "ann.\xC3\x89@example.co", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.origin) + " " + r.email);
    EXPECT_EQ(gate.session_matches_login(r.origin, r.email, g), r.match);
  }
  // Origin and email match here; the generation, one too high, is what makes it fail.
  EXPECT_FALSE(gate.session_matches_login("https://id-a.varnoke.test", "ann.\xC3\x89@example.com", g + 1));
}

TEST_F(SessionGateTest, AGenerationFromBeforeAnActivationNeverPassesAgain) {
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
  const std::uint64_t g = gate.verify_session().value();
  // Token and user can't tell the two sessions apart; the counter can, going from 1 to 2.
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));  // same user, same token
  EXPECT_FALSE(gate.require_research_login(g));
}

TEST_F(SessionGateTest, OnlyTheLastOfOverlappingActivationsSucceeds) {
  std::promise<void> release;
  auto entered = service.hold(kTokenA, release);
  auto first = std::async(std::launch::async, [&] { return gate.activate_session(kBase, kTokenA); });
  entered.wait();
  // The first verification is in flight, outside the lock.
  EXPECT_FALSE(gate.session_present());
  ASSERT_TRUE(gate.activate_session(kBase, kTokenB));
  release.set_value();
  // The first activation began at generation 1 and the second raised it to 2, so the first one's
  // valid answer is thrown away.
  EXPECT_EQ(first.get().error(), "research_session_changed");
  EXPECT_TRUE(gate.session_matches_login("https://id-a.varnoke.test", "bob@example.com",
                                         gate.verify_session().value()));
}

TEST_F(SessionGateTest, ClearDuringActivationWins) {
  std::promise<void> release;
  auto entered = service.hold(kTokenA, release);
  auto activation = std::async(std::launch::async, [&] { return gate.activate_session(kBase, kTokenA); });
  entered.wait();
  // No session is stored yet, but the unconditional end still moves the generation from 1 to 2,
  // which the parked activation then notices.
  EXPECT_TRUE(gate.end_session(std::nullopt));
  release.set_value();
  EXPECT_EQ(activation.get().error(), "research_session_changed");
  EXPECT_FALSE(gate.session_present());
}

TEST_F(SessionGateTest, ActivationDuringVerifyKeepsTheNewerSession) {
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
  std::promise<void> release;
  auto entered = service.hold(kTokenA, release);
  auto verify = std::async(std::launch::async, [&] { return gate.verify_session(); });
  entered.wait();
  ASSERT_TRUE(gate.activate_session(kBase, kTokenB));
  release.set_value();
  // Token A still verifies with the same user id, so the refusal comes from the closing generation
  // check: the snapshot holds 1 and the gate is at 2.
  EXPECT_EQ(verify.get().error(), "research_login_required");
  EXPECT_TRUE(gate.session_present());

  // A failed verification of the old token does not end the newer session either.
  ASSERT_TRUE(gate.activate_session(kBase, kTokenA));
  service.set(kTokenA, fail("identity_verification_unavailable"));
  std::promise<void> release2;
  auto entered2 = service.hold(kTokenA, release2);
  auto verify2 = std::async(std::launch::async, [&] { return gate.verify_session(); });
  entered2.wait();
  ASSERT_TRUE(gate.activate_session(kBase, kTokenB));
  release2.set_value();
  // The verifier's own error is reported, and ending by token A finds token B stored and changes
  // nothing.
  EXPECT_EQ(verify2.get().error(), "identity_verification_unavailable");
  EXPECT_TRUE(gate.session_present());
}

}  // namespace
}  // namespace varnoke
