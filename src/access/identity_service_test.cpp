// Black-box cases against the identity-service stand-in over real HTTPS, inside
// the private network namespace (tests/support/netns/run): the production code
// path, unchanged, resolves the official hosts to the stand-in and trusts it
// through the system bundle.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "access/identity_check.h"
#include "access/identity_command.h"
#include "identity/stand_in.h"
#include "identity/stand_in_suite.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::register_secret;
using testing::service_user;

const std::string kBaseA = "https://id-a.varnoke.test";
// The port and trailing slash are both deliberate: the Host header checked later keeps ":8080" but
// not the slash.
const std::string kBaseB8080 = "https://id-b.varnoke.test:8080/";

// n is the length of the whole token: the prefix takes three characters, so token('a') is "tok"
// and 37 letters. n must be at least 3, or the unsigned subtraction wraps. Different letters keep
// requests apart when they are counted by token.
std::string token(char fill, std::size_t n = 40) {
  return register_secret("tok" + std::string(n - 3, fill));
}

json_value answer_user(const json_value& user) {
  json_value a = json_value::object();
  a.set("user", user);
  return a;
}

// Each test scripts answers by token, then calls the production functions and reads the service's
// request log to see what was really sent.
class IdentityServiceTest : public testing::stand_in_suite<IdentityServiceTest> {
 protected:
  void SetUp() override {
    if (!testing::inside_test_namespace()) GTEST_SKIP() << "runs inside tests/support/netns/run";
    // Starts from an empty table, because on() only ever adds to it or replaces one token's
    // answer.
    tokens = json_value::object();
  }
  // Scripts one token's answer (the other scripted tokens stay).
  void on(const std::string& tok, json_value answer) {
    // The member collects the answers since each script() call here passes the whole table, not
    // just the new entry.
    tokens.set(tok, std::move(answer));
    json_value s = json_value::object();
    s.set("tokens", tokens);
    s.set("foreign_cert", foreign);
    service->script(s);
  }
  json_value tokens;
  // Read only while on() builds a script, so a test has to set it before calling on().
  bool foreign = false;
};

TEST_F(IdentityServiceTest, AcceptedAnswerAndTheRequestSent) {
  const std::string t = token('a');
  json_value u = service_user("u1", "");  // an empty email is accepted
  u.set("plan", "pro");
  on(t, answer_user(u));
  // Three spellings of one origin: bare, with a trailing slash, and with an upper-case host plus
  // the default port.
  for (const std::string& base : {kBaseA, kBaseA + "/", std::string("https://ID-A.varnoke.test:443")}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(verify_identity(base, t).value(), u);
  }
  EXPECT_EQ(verify_identity(kBaseB8080, t).value(), u);
  auto log = service->requests();
  // Guards the subtraction below, which would wrap around on a shorter log.
  ASSERT_GE(log.size(), 4u);
  // Only the newest four entries belong to this test's calls, so the log need not start out empty.
  for (std::size_t i = log.size() - 4; i < log.size(); ++i) {
    EXPECT_EQ(log[i]["method"], json_value("GET"));
    EXPECT_EQ(log[i]["path"], json_value("/api/auth/me"));
  }
  // The second newest request came from the upper-case ":443" spelling, so this shows the host
  // lower-cased and the default port dropped. The 8080 request below must keep its port.
  EXPECT_EQ(log[log.size() - 2]["host"], json_value("id-a.varnoke.test"));
  EXPECT_EQ(log.back()["host"], json_value("id-b.varnoke.test:8080"));
  EXPECT_EQ(log.back()["port"], json_value(8080));
}

TEST_F(IdentityServiceTest, UntrustedBasesAndBadTokenLengthsSendNothing) {
  const std::string t = token('b');
  on(t, answer_user(service_user("u1", "a@b.c")));
  // Taken before the refused calls and compared after them, which proves the refusal happens
  // before anything is sent and not merely in the returned code.
  const std::size_t before = service->requests().size();
  // Each entry breaks one rule for a base: scheme, port, path, an empty query, an empty fragment,
  // user info, an IP literal, or a host that is not accepted.
  for (const char* base :
       {"http://id-a.varnoke.test", "https://id-a.varnoke.test:8443", "https://id-a.varnoke.test/api",
        "https://id-a.varnoke.test/?", "https://id-a.varnoke.test/#", "https://u:p@id-a.varnoke.test/",
        "https://127.0.0.1/", "https://[::1]/", "https://localhost/", "https://id-c.varnoke.test/"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(verify_identity(base, t).error(), "untrusted_identity_service");
  }
  // One below and one above the accepted range of 20 to 512, whose two ends are tried further
  // down.
  for (std::size_t n : {19u, 513u}) {
    EXPECT_EQ(verify_identity(kBaseA, token('c', n)).error(), "research_login_required");
  }
  // A token that would add header lines (or be cut at a NUL) is never sent.
  for (std::string bad : {t + "\r\nX-Injected: 1", t + std::string("\0tail", 5)}) {
    // These tokens are 55 and 45 characters long, within the length range, so it is their content
    // that is refused, and with a different code. The NUL case passes an explicit length of 5
    // because a plain C string would end at once.
    EXPECT_EQ(verify_identity(kBaseA, bad).error(), "identity_verification_unavailable");
  }
  EXPECT_EQ(service->requests().size(), before);

  for (std::size_t n : {20u, 512u}) {
    const std::string edge = token('d', n);
    on(edge, answer_user(service_user("u1", "a@b.c")));
    EXPECT_TRUE(verify_identity(kBaseA, edge)) << n;
    EXPECT_EQ(service->requests_with(edge), 1u);
  }
}

TEST_F(IdentityServiceTest, AnswersMapToTheirCodes) {
  // The body is a valid user for every code, so the outcome depends on the status alone.
  auto status = [](int code) {
    json_value a = answer_user(service_user("u1", "a@b.c"));
    a.set("status", code);
    return a;
  };
  json_value redirect = status(302);
  json_value location = json_value::object();
  // The target is the same accepted endpoint, so a client that followed it would succeed and show
  // up as a second request for the token.
  location.set("Location", "https://id-a.varnoke.test/api/auth/me");
  redirect.set("headers", location);
  // Sends the text as it stands, which allows bodies a json_value would not produce, such as
  // repeated keys or text after the end.
  auto raw = [](const char* body) {
    json_value a = json_value::object();
    a.set("raw_body", body);
    return a;
  };
  // A well-formed answer without an acceptable user means a login is required, while a body that
  // breaks the JSON rules is an invalid response. The repeated key sits outside "user" and still
  // spoils the whole body. "Active" fails because the status is compared with its case.
  struct row {
    const char* name;
    json_value answer;
    const char* error;
  } rows[] = {
      {"401", status(401), "research_login_required"},
      {"403", status(403), "research_login_required"},
      {"302 not followed", redirect, "identity_verification_unavailable"},
      {"204", status(204), "identity_verification_unavailable"},
      {"500", status(500), "identity_verification_unavailable"},
      {"status Active", answer_user(service_user("u1", "a@b.c", "Active")), "research_login_required"},
      {"empty id", answer_user(service_user("", "a@b.c")), "research_login_required"},
      {"no user", raw(R"({"ok":true})"), "research_login_required"},
      {"numeric id", raw(R"({"user":{"id":1,"email":"a@b.c","status":"active"}})"), "research_login_required"},
      {"email null", raw(R"({"user":{"id":"u","email":null,"status":"active"}})"), "research_login_required"},
      {"repeated key", raw(R"({"user":{"id":"u","email":"a@b.c","status":"active"},"x":{"a":1,"a":2}})"),
       "invalid_identity_response"},
      {"trailing text", raw(R"({"user":{"id":"u","email":"a@b.c","status":"active"}} x)"),
       "invalid_identity_response"},
      {"not json", raw("<html>"), "invalid_identity_response"},
  };
  // Each row takes the next letter, 'e' for the first and 'q' for the thirteenth, so the request
  // count below covers that row only.
  char fill = 'e';
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string t = token(fill++);
    on(t, r.answer);
    EXPECT_EQ(verify_identity(kBaseA, t).error(), r.error);
    EXPECT_EQ(service->requests_with(t), 1u);  // one request, no redirect followed
  }
}

// A body of exactly 16384 bytes passes; one byte more is an invalid response, not an unavailable
// service.
TEST_F(IdentityServiceTest, BodyCap) {
  const std::string at_cap = token('p');
  const std::string over = token('q');
  json_value a = answer_user(service_user("u1", "a@b.c"));
  a.set("body_size", 16384);
  on(at_cap, a);
  a.set("body_size", 16385);
  on(over, a);
  EXPECT_TRUE(verify_identity(kBaseA, at_cap));
  EXPECT_EQ(verify_identity(kBaseA, over).error(), "invalid_identity_response");
}

TEST_F(IdentityServiceTest, ForeignCertificateIsRefused) {
  const std::string t = token('r');
  // Must come before on(), which copies the flag into the script.
  foreign = true;
  on(t, answer_user(service_user("u1", "a@b.c")));
  EXPECT_EQ(verify_identity(kBaseA, t).error(), "identity_verification_unavailable");
  // Trusting the foreign CA through the test seam lets the same request through.
  transport_options extra;
  extra.extra_ca_file = service->tls_dir() + "/foreign-ca.pem";
  EXPECT_TRUE(verify_identity_with(kBaseA, t, extra));
}

TEST_F(IdentityServiceTest, StalledServiceTimesOutAtEightSeconds) {
  const std::string t = token('s');
  json_value a = answer_user(service_user("u1", "a@b.c"));
  // Far beyond the expected limit, so the answer cannot arrive while the client still waits.
  a.set("delay_ms", 20000);
  on(t, a);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(verify_identity(kBaseA, t).error(), "identity_verification_unavailable");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the call did not fail early for some other reason; the upper one,
  // well under the 20 second delay, shows that it gave up by itself.
  EXPECT_GE(waited, std::chrono::milliseconds(7900));
  EXPECT_LT(waited, std::chrono::milliseconds(12000));
}

TEST_F(IdentityServiceTest, RefusedConnection) {
  const std::string t = token('t');
  on(t, answer_user(service_user("u1", "a@b.c")));
  service->stop();
  EXPECT_EQ(verify_identity(kBaseA, t).error(), "identity_verification_unavailable");
  service->start();
  // No new on() is needed: the scripted answer is expected to outlast the stop and start.
  EXPECT_TRUE(verify_identity(kBaseA, t));
}

// The commands over the real gate (its production verifier) and a real workspace.
TEST_F(IdentityServiceTest, ChangedUserEndsTheSessionAndPausesRunningTasks) {
  testing::open_home home;
  auto db = home.db();
  session_gate gate;
  const std::string t = token('u');
  on(t, answer_user(service_user("u1", "ann@example.com")));

  json_value activate = json_value::object();
  activate.set("base", kBaseA);
  activate.set("token", t);
  auto user = identity_session_command(gate, *home.ws, "activate", activate);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(to_compact_json(*user), R"({"user":{"email":"ann@example.com","id":"u1","status":"active"}})");
  EXPECT_TRUE(identity_session_command(gate, *home.ws, "verify", json_value::object()));

  // Inserted after the activation and the first good verify, so that only the failing verify can
  // have paused it.
  testing::exec_sql(db, "INSERT INTO tasks VALUES('t1','p','m','running','[]','{}',NULL,NULL,'x','rt')");
  // The token and e-mail stay the same and only the id changes, which alone must count as another
  // user.
  on(t, answer_user(service_user("u2", "ann@example.com")));
  EXPECT_EQ(identity_session_command(gate, *home.ws, "verify", json_value::object()).error(),
            "research_session_changed");
  EXPECT_EQ(testing::query_count(db, "SELECT COUNT(*) FROM tasks WHERE id='t1' AND status='paused'"), 1);
  // The change is reported once. That call ended the session, so the next one finds none.
  EXPECT_EQ(identity_session_command(gate, *home.ws, "verify", json_value::object()).error(),
            "research_login_required");
  EXPECT_FALSE(gate.session_present());
}

TEST_F(IdentityServiceTest, ClearDuringAHeldActivationWins) {
  testing::open_home home;
  session_gate gate;
  const std::string t = token('v');
  json_value a = answer_user(service_user("u1", "a@b.c"));
  a.set("latch", "activation");
  on(t, a);
  json_value activate = json_value::object();
  activate.set("base", kBaseA);
  activate.set("token", t);
  // Needs its own thread because the call blocks until the release. The lambda borrows the locals
  // by reference, so the result is collected before they go out of scope.
  auto pending = std::async(std::launch::async, [&] {
    return identity_session_command(gate, *home.ws, "activate", activate);
  });
  // Waiting here fixes the order: the clear cannot run before the activation's request has reached
  // the service.
  ASSERT_TRUE(service->wait_held("activation"));
  // The gate's lock is free while the request is in flight.
  EXPECT_TRUE(identity_session_command(gate, *home.ws, "clear", json_value::object()));
  // The service now gives a valid user, yet the activation must fail, since the clear came after
  // it began.
  service->release("activation");
  EXPECT_EQ(pending.get().error(), "research_session_changed");
  EXPECT_FALSE(gate.session_present());
}

}  // namespace
}  // namespace varnoke
