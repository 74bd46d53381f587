// The HTTPS client against the stand-in inside the private network namespace.
#include "platform/https_client.h"

#include <gtest/gtest.h>
#include <strings.h>

#include "common/json_value.h"
#include "identity/stand_in.h"
#include "identity/stand_in_suite.h"

namespace varnoke {
namespace {

class HttpsClientTest : public testing::stand_in_suite<HttpsClientTest> {
 protected:
  void SetUp() override {
    if (!testing::inside_test_namespace()) GTEST_SKIP() << "runs inside tests/support/netns/run";
    service->script(json_value::object());
  }
};

std::string header(const http_response& r, std::string_view name) {
  // Names compare without regard to case and the first match wins; an absent header and an empty
  // one both give "". The sizes are compared first because strncasecmp() alone would accept a
  // longer name that starts with the one sought.
  for (const auto& h : r.headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.c_str(), name.data(), name.size()) == 0) return h.value;
  return "";
}

TEST_F(HttpsClientTest, RequestWithHeadersAndBody) {
  // The two methods take different branches in https_exchange(): POST has its own option, PUT goes
  // through CURLOPT_CUSTOMREQUEST.
  for (const char* method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    http_request req;
    req.method = method;
    req.url = "https://id-a.varnoke.test/test/echo";
    req.headers = {{"Content-Type", "application/json"}, {"X-Probe", "1"}};
    req.body = R"({"a":"\u00e9"})";
    auto r = https_exchange(req);
    ASSERT_TRUE(r) << static_cast<int>(r.error().kind);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(header(*r, "x-echo"), "yes");
    auto echo = parse_json(r->body).value();
    EXPECT_EQ(echo["method"], json_value(method));
    EXPECT_EQ(echo["body"], json_value(*req.body));
    EXPECT_EQ(echo["headers"]["content-type"], json_value("application/json"));
    EXPECT_EQ(echo["headers"]["x-probe"], json_value("1"));
    EXPECT_TRUE(echo["headers"]["expect"].is_null());  // no 100-continue wait
  }
}

TEST_F(HttpsClientTest, BodyCapAndSkippedBodies) {
  http_request req;
  req.method = "POST";
  req.url = "https://id-a.varnoke.test/test/echo";
  req.body = std::string(5000, 'x');
  // The echo carries the 5000 bytes back, so on_body() stops at 100, and the exchange must still
  // count as a response.
  req.body_cap = 100;
  auto r = https_exchange(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body_over_cap);
  EXPECT_EQ(r->body.size(), 100u);

  // The reply is 200 and only 201 is wanted, so on_header() stops before the body and the cap
  // plays no part.
  req.want_body = [](long status) { return status == 201; };
  r = https_exchange(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body_skipped);
  EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpsClientTest, FailuresAreDistinguishable) {
  json_value slow = json_value::object();
  slow.set("delay_ms", 5000);
  slow.set("user", json_value());
  json_value tokens = json_value::object();
  tokens.set("slow-token", slow);
  json_value s = json_value::object();
  s.set("tokens", tokens);
  service->script(s);

  http_request req;
  req.url = "https://id-a.varnoke.test/api/auth/me";
  req.headers = {{"Authorization", "Bearer slow-token"}};
  // Far below the scripted delay of 5000 ms, so the time-out is what ends this exchange.
  req.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::timeout);

  // Raised again so that the cases below fail for their own reasons, not by the 300 ms bound.
  req.timeout = std::chrono::milliseconds(3000);
  req.url = "https://id-a.varnoke.test:9/";
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::connect);
  // An unresolved name has a different curl code from a failed connection, but classify() maps
  // both to connect.
  req.url = "https://unknown-host.test/";
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::connect);
  s.set("foreign_cert", true);
  service->script(s);
  req.url = "https://id-a.varnoke.test/";
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::tls);
  req.url = "http://id-a.varnoke.test:8080/";  // plain http is never spoken
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::transfer);
}

TEST_F(HttpsClientTest, HeadersThatCouldAddLinesAreRefusedUnsent) {
  const std::size_t before = service->requests().size();
  // The third value needs its length of 3, or the string would end at the NUL and be a plain "a".
  for (std::string value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    http_request req;
    req.url = "https://id-a.varnoke.test/api/auth/me";
    req.headers = {{"Authorization", "Bearer " + value}};
    EXPECT_EQ(https_exchange(req).error().kind, http_failure::invalid_request);
  }
  http_request req;
  req.url = "https://id-a.varnoke.test/a b";
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::invalid_request);
  EXPECT_EQ(service->requests().size(), before);
}

TEST_F(HttpsClientTest, ConnectToRedirectsOnlyTheConnection) {
  http_request req;
  req.method = "POST";
  req.url = "https://id-a.varnoke.test/test/echo";
  req.transport.connect_to = {"id-a.varnoke.test:443:127.0.0.1:8080"};
  auto r = https_exchange(req);
  ASSERT_TRUE(r);
  auto last = service->requests().back();
  EXPECT_EQ(last["port"], json_value(8080));
  EXPECT_EQ(last["host"], json_value("id-a.varnoke.test"));
}

TEST_F(HttpsClientTest, APinnedHostConnectsOnlyToItsAddresses) {
  http_request req;
  req.method = "POST";
  req.url = "https://id-a.varnoke.test/test/echo";
  // Succeeds without a pin, so the failure that follows can only come from the pinned address.
  ASSERT_TRUE(https_exchange(req).has_value());
  // The name resolves to 127.0.0.1, where the stand-in listens; the pin wins.
  req.pin = pinned_host{"id-a.varnoke.test", 443, {"127.0.0.3"}};
  EXPECT_EQ(https_exchange(req).error().kind, http_failure::connect);
  req.pin = pinned_host{"id-a.varnoke.test", 443, {"127.0.0.3", "127.0.0.1"}};
  auto r = https_exchange(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace varnoke
