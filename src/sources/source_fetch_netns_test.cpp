// The fetch against a name server that changes its answer or is slow, in the
// private network namespace (see source_netns_fixture.h).
#include "sources/fetch_source.h"
#include "sources/source_netns_fixture.h"

namespace varnoke {
namespace {

// Names the hosts file does not hold, answered by the name-server stand-in.
constexpr const char* kRebindingProvider = "data.provider-rebinding.test";
constexpr const char* kSlowProvider = "data.provider-slow.test";
constexpr const char* kLateProvider = "data.provider-late.test";

class FetchNetnsTest : public CollectNetnsTest {
 protected:
  static json_value provider_parameters(const std::string& host) {
    return obj({{"endpoint", "https://" + host + "/v1/data"}, {"confirmed_domain", host}, {"billing_consent", true}});
  }
  static Result<source_response> fetch(const std::string& host, std::uint64_t timeout_seconds = 15) {
    return fetch_source("marketlens", "provider", provider_parameters(host), std::nullopt, timeout_seconds,
                        std::nullopt);
  }
  static std::size_t lookups_of(const std::string& name) {
    std::size_t n = 0;
    for (const auto& q : dns->queries())
      if (q["name"] == json_value(name) && q["type"] == json_value(1)) ++n;
    return n;
  }
};

// The name is looked up once, that answer is checked, and the connection
// goes to the checked address: a name server that answers a second lookup
// with a private address (DNS rebinding) is never asked again within the
// fetch. The next fetch looks up afresh, and is refused.
TEST_F(FetchNetnsTest, TheConnectionGoesToTheCheckedAddress) {
  dns->script(obj({{kRebindingProvider, obj({{"a", read(R"([["203.0.113.10"],["10.20.30.40"]])")}})}}));
  api->script(obj({{"*", answer(200, read("{}"))}}));
  const std::size_t before = api->requests().size();
  auto fetched = fetch(kRebindingProvider);
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["host"], json_value(kRebindingProvider));
  EXPECT_EQ(sent[0]["local_address"], json_value(kPublicAddress));
  EXPECT_EQ(lookups_of(kRebindingProvider), 1u);

  EXPECT_EQ(fetch(kRebindingProvider), fail("public_provider_domain_required"));
  EXPECT_EQ(requests_since(before).size(), 1u);
}

// The lookup of a provider's name counts against the request's time-out.
TEST_F(FetchNetnsTest, ASlowNameServerRunsOutTheTimeOut) {
  struct row {
    const char* host;
    int lookup_ms;
    int answer_ms;  // the service's own delay before its headers
  };
  // A name server slower than the time-out (and than the resolver's own 5 s,
  // after which a lookup left to run would fail otherwise); a lookup and an
  // answer each within the time-out, but not together.
  const row rows[] = {{kSlowProvider, 6000, 0}, {kLateProvider, 2000, 1800}};
  json_value names = json_value::object();
  json_value answers = json_value::object();
  for (const row& r : rows) {
    names.set(r.host, obj({{"a", read(R"([["203.0.113.10"]])")}, {"delay_ms", r.lookup_ms}}));
    answers.set(std::string(r.host) + " *", obj({{"status", 200}, {"json", json_value::object()}, {"delay_ms", r.answer_ms}}));
  }
  dns->script(names);
  api->script(answers);
  for (const row& r : rows) {
    SCOPED_TRACE(r.host);
    EXPECT_EQ(fetch(r.host, 3), fail("network_timeout"));
  }
}

}  // namespace
}  // namespace varnoke
