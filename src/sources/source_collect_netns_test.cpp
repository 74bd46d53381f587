// "source_save" and "source_collect" through the research dispatcher against
// real peers in the private network namespace (see source_netns_fixture.h).
#include <algorithm>
#include <thread>

#include "common/sha256.h"
#include "sources/fetch_source.h"
#include "sources/source_catalog.h"
#include "sources/source_netns_fixture.h"

namespace varnoke {
namespace {

// Each row scripts one reply under its exact host, method and target, collects once, and compares
// the single request the peer received with the expected one. The stored object and the health are
// then checked against the same row.
TEST_F(CollectNetnsTest, EachOperationSendsExactlyItsRequest) {
  // Ends in mixed case to show that the account reaches the request body as it was spelled.
  const std::string account = "0x00000000000000000000000000000000000000aA";
  struct row {
    const char* profile;
    json_value parameters;
    const char* operation;
    std::string_view host;
    const char* method;
    std::string target;
    std::string body;
    json_value reply;
  };
  // The inputs are chosen for their encoding. In "a b/c" the space becomes "+" and the slash
  // "%2F"; "+0042" is sent as the number 42; "~" becomes "%7E" while "*" stays. Null parameters
  // still send `series_ticker`, but empty. JSON bodies are expected with sorted keys.
  const row rows[] = {
      {"kalshi", obj({{"market", "a b/c"}}), "book", kKalshiHost, "GET",
       "/trade-api/v2/markets/a+b%2Fc/orderbook?depth=100", "", read(R"({"orderbook":{"yes":[[40,1]],"no":[]}})")},
      {"poly:team-1", obj({{"token", "12 3"}}), "book", kPolymarketClobHost, "GET", "/book?token_id=12+3", "",
       read(R"({"asset_id":"12 3","bids":[],"asks":[]})")},
      {"hl", obj({{"market", "BTC"}, {"start", "+0042"}, {"end", "99"}}), "funding", kHyperliquidHost, "POST",
       "/info", R"({"coin":"BTC","endTime":99,"startTime":42,"type":"fundingHistory"})", read("[]")},
      {"hl:fees", obj({{"account_consent", true}, {"account", account}}), "user_fees", kHyperliquidHost, "POST",
       "/info", R"({"type":"userFees","user":")" + account + "\"}", read("{}")},
      {"noaa", obj({{"station", "KNYC"}}), "observations", kWeatherServiceHost, "GET",
       "/stations/KNYC/observations?limit=20", "", read(R"({"features":[{"properties":{"station":"s/KNYC"}}]})")},
      {"kraken", obj({{"market", "\xC3\xA9~*"}}), "trades", kKrakenHost, "GET",
       "/0/public/Trades?pair=%C3%A9%7E*&count=1000&asset_class=tokenized_asset", "", read(R"({"error":[]})")},
      {"kalshi:fc", json_value(), "fee_changes", kKalshiHost, "GET",
       "/trade-api/v2/series/fee_changes?show_historical=true&series_ticker=", "", read("{}")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.profile) + " " + r.operation);
    // Takes the source from the profile id: "poly:team-1" gives "poly". Without a colon find
    // returns npos, and substr keeps the whole id.
    const std::string source = std::string(r.profile).substr(0, std::string(r.profile).find(':'));
    json_value config = obj({{"source_id", source}, {"parameters", r.parameters}});
    save(r.profile, config);
    api->script(obj({{key(r.host, r.method, r.target), answer(200, r.reply)}}));
    // The peer's request list keeps growing across the rows, so each row looks only at what came
    // after this mark.
    const std::size_t before = api->requests().size();
    auto stored = collect(r.profile, r.operation);
    ASSERT_TRUE(stored.has_value()) << stored.error();

    auto sent = requests_since(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], json_value(r.method));
    EXPECT_EQ(sent[0]["host"], json_value(r.host));
    EXPECT_EQ(sent[0]["target"], json_value(r.target));
    EXPECT_EQ(sent[0]["local_address"], json_value(kApiAddress));
    EXPECT_EQ(sent[0]["body"], json_value(r.body));
    // A content type is expected only with a body, so the GET rows must show none.
    EXPECT_EQ(sent[0]["content_type"], r.body.empty() ? json_value() : json_value("application/json"));
    EXPECT_EQ(sent[0]["user_agent"], json_value(source_user_agent()));
    // No credential was saved for these profiles, so no authorization header may appear.
    EXPECT_TRUE(sent[0]["authorization_sha256"].is_null());

    // The object names its profile and configuration version; the health says it was saved.
    const json_value config_now = profile_row(r.profile, "config");
    EXPECT_EQ((*stored)["name"], json_value(std::string(r.profile) + "-" + r.operation + ".json"));
    EXPECT_EQ((*stored)["meta"]["connection_profile"], json_value(r.profile));
    // The version is read back from the stored config, since saving sets it and the test does not.
    EXPECT_EQ((*stored)["meta"]["config_version"], config_now["version"]);
    EXPECT_EQ((*stored)["meta"]["endpoint_domain"], json_value(r.host));
    const json_value health = profile_row(r.profile, "health");
    EXPECT_EQ(health["status"], json_value("response_saved"));
    EXPECT_EQ(health["normalized_rows"], (*stored)["row_count"]);
    EXPECT_EQ(health["fully_verified"], json_value(false));
    EXPECT_EQ(health["operation"], json_value(r.operation));
  }
  auto state = research("state", json_value::object());
  ASSERT_TRUE(state.has_value()) << state.error();
  // Every row leaves an object of its own, although two of them received the same "{}" reply. The
  // state is printed and parsed again to read it as plain JSON.
  EXPECT_EQ((*parse_json(to_compact_json(*state)))["objects"].size(), std::size(rows));
}

// The per-minute budget keeps its default of 10, so only the daily budget can refuse the second
// call. The request count shows that the refusal came before any traffic.
TEST_F(CollectNetnsTest, ADailyBudgetOfOneSendsOneRequest) {
  save("kalshi", obj({{"daily_budget", 1}, {"parameters", obj({{"market", "M"}})}}));
  api->script(obj({{"*", answer(200, read("{}"))}}));
  const std::size_t before = api->requests().size();
  ASSERT_TRUE(collect("kalshi", "market").has_value());
  EXPECT_EQ(collect("kalshi", "market"), fail("request_budget_exceeded"));
  EXPECT_EQ(requests_since(before).size(), 1u);
}

TEST_F(CollectNetnsTest, ARateLimitHoldsTheProfileForTheWaitItAsks) {
  // The clock is frozen at the real time, so the retry time can be compared exactly instead of
  // within a tolerance.
  const std::int64_t t = now_unix_ms();
  // Splits milliseconds into seconds and nanoseconds: 5'250 becomes 5 s and 250'000'000 ns.
  set_clock_for_testing([t] { return unix_time{t / 1000, static_cast<std::uint32_t>(t % 1000) * 1'000'000u}; });
  save("poly", obj({{"parameters", obj({{"token", "T"}})}}));
  api->script(obj({{"*", answer(429, read("{}"), obj({{"Retry-After", "30"}}))}}));
  const std::size_t before = api->requests().size();
  EXPECT_EQ(collect("poly", "fees"), fail("rate_limited_retry_after:30"));
  EXPECT_EQ(profile_row("poly", "health")["retry_not_before_ms"], json_value(t + 30'000));
  // The second call must be stopped by the stored health alone; the count below stays at one
  // request.
  EXPECT_EQ(collect("poly", "fees"), fail("source_rate_limit_cooldown"));
  EXPECT_EQ(requests_since(before).size(), 1u);

  // Exactly the end of the wait, not a moment after it: the cooldown holds only while now is less
  // than this time.
  const std::int64_t later = t + 30'000;
  set_clock_for_testing(
      [later] { return unix_time{later / 1000, static_cast<std::uint32_t>(later % 1000) * 1'000'000u}; });
  api->script(obj({{"*", answer(200, read("{}"))}}));
  EXPECT_TRUE(collect("poly", "fees").has_value());
  EXPECT_EQ(requests_since(before).size(), 2u);
}

// All fifteen rows use one profile within moments, so the per-minute budget is raised; the default
// of 10 would refuse the eleventh.
TEST_F(CollectNetnsTest, StatusesOtherThan200AreFailuresAndRedirectsAreNotFollowed) {
  save("poly", obj({{"requests_per_minute", 60}, {"parameters", obj({{"token", "T"}})}}));
  struct row {
    json_value reply;
    const char* error;
  };
  // Points at another catalogue host, so that following the redirect would look plausible and show
  // up as an extra request.
  const std::string elsewhere = "https://" + std::string(kKalshiHost) + "/elsewhere";
  // The waits show the limits: 0 is raised to 1, 7200 is cut to 3600, "+5" reads as 5, and a
  // missing or date-valued header gives 60. The last two rows are failures reported in the body of
  // a 200 reply.
  const row rows[] = {
      {answer(301, read("{}"), obj({{"Location", elsewhere}})), "http_301"},
      {answer(302, read("{}"), obj({{"Location", elsewhere}})), "http_302"},
      {answer(307, read("{}"), obj({{"Location", elsewhere}})), "http_307"},
      {answer(204, read("{}")), "http_204"},
      {answer(404, read("{}")), "http_404"},
      {answer(500, read("{}")), "http_500"},
      {answer(429, read("{}"), obj({{"Retry-After", "0"}})), "rate_limited_retry_after:1"},
      {answer(429, read("{}"), obj({{"Retry-After", "7200"}})), "rate_limited_retry_after:3600"},
      {answer(429, read("{}"), obj({{"Retry-After", "+5"}})), "rate_limited_retry_after:5"},
      {answer(429, read("{}")), "rate_limited_retry_after:60"},
      {answer(429, read("{}"), obj({{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}})),
       "rate_limited_retry_after:60"},
      {obj({{"body", "{\"a\":1,\"a\":2}"}}), "invalid_or_duplicate_response_json"},
      {obj({{"body", "not json"}}), "invalid_or_duplicate_response_json"},
      {answer(200, read(R"({"success":false})")), "upstream_data_error"},
      {answer(200, read(R"({"error":"maintenance"})")), "upstream_data_error"},
  };
  const std::size_t before = api->requests().size();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error);
    api->script(obj({{"*", r.reply}}));
    // A rate limit's cooldown would hold the next row back: start each row afresh.
    auto db = open_connection(home_.string()).value();
    ASSERT_TRUE(db.exec("UPDATE sources SET health=NULL").has_value());
    EXPECT_EQ(collect("poly", "fees"), fail(r.error));
    // The health must carry the same error text that the caller got.
    EXPECT_EQ(profile_row("poly", "health")["error"], json_value(r.error));
  }
  auto sent = requests_since(before);
  EXPECT_EQ(sent.size(), std::size(rows));
  // One request per row, each for the original target; a followed redirect would have asked for
  // "/elsewhere".
  for (const auto& s : sent) EXPECT_EQ(s["target"], json_value("/fee-rate?token_id=T"));
}

// Tests both limits from each side: 8'388'608 bytes (8 × 1024 × 1024) for a response and
// 52'428'800 (50 × 1024 × 1024) for a provider's file pass, and one byte more is refused.
TEST_F(CollectNetnsTest, BodiesUpToTheLimitAreAccepted) {
  // The longest time-out, so that a busy machine still moves 50 MiB in time.
  save("kalshi", obj({{"timeout_seconds", 30}, {"parameters", obj({{"market", "M"}})}}));
  const std::string doc = R"({"records":[]})";
  api->script(obj({{"*", obj({{"body", doc}, {"body_size", 8'388'608}})}}));
  auto stored = collect("kalshi", "market");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  api->script(obj({{"*", obj({{"body", doc}, {"body_size", 8'388'609}})}}));
  EXPECT_EQ(collect("kalshi", "market"), fail("response_budget_exceeded"));

  // A provider's file may be 50 MiB and is not parsed as a response.
  json_value config = provider_config(kPublicProvider, "/files/day.json", R"({"file_format":"json"})");
  config.set("timeout_seconds", 30);
  save("pmxt", config);
  api->script(obj({{"*", obj({{"body", doc}, {"body_size", 52'428'800}})}}));
  stored = collect("pmxt", "provider_file");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ((*stored)["meta"]["source_type"], json_value("provider_download"));
  api->script(obj({{"*", obj({{"body", doc}, {"body_size", 52'428'801}})}}));
  EXPECT_EQ(collect("pmxt", "provider_file"), fail("response_budget_exceeded"));
  // Holds after the stored file as well as the refused one: neither may leave its staging file in
  // the home directory.
  for (const auto& e : fs::directory_iterator(home_))
    EXPECT_FALSE(e.path().filename().string().starts_with("provider-staging-")) << e.path();
}

TEST_F(CollectNetnsTest, ProviderCredentialGoesOnlyToThePublicProvider) {
  const std::string credential = register_secret("provider-bearer-" + std::string(24, 'q'));
  // The config is built in place by a lambda called at once. It names its source because
  // "pmxt:main" is a profile id and not a catalogue id.
  save("pmxt:main", [&] {
    json_value c = provider_config(kPublicProvider, "/v1/snapshot?market=m1");
    c.set("source_id", "pmxt");
    return c;
  }(), credential);
  EXPECT_TRUE(profile_row("pmxt:main", "config")["has_credential"].is_true());
  api->script(obj({{key(kPublicProvider, "GET", "/v1/snapshot?market=m1"), answer(200, read("{}"))}}));
  const std::size_t before = api->requests().size();
  // A connection held open keeps the write-ahead log on disk for the scan below.
  auto held = open_connection(home_.string()).value();
  // Opening alone is not enough, as SQLite touches the file only when a statement runs. With this
  // connection in use, the collection's own close is not the last one, which would remove the log.
  ASSERT_TRUE(held.exec("SELECT COUNT(*) FROM sources").has_value());
  auto stored = collect("pmxt:main", "provider");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ((*stored)["meta"]["source_type"], json_value("provider_api"));
  auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["local_address"], json_value(kPublicAddress));
  // The peer reports a hash of the header, so the expected header is hashed the same way, "Bearer
  // " included.
  EXPECT_EQ(sent[0]["authorization_sha256"], json_value(sha256_hex("Bearer " + credential)));

  // A public source's request never carries it.
  save("kalshi", obj({{"parameters", obj({{"market", "M"}})}}));
  api->script(obj({{"*", answer(200, read("{}"))}}));
  ASSERT_TRUE(collect("kalshi", "market").has_value());
  EXPECT_TRUE(api->requests().back()["authorization_sha256"].is_null());

  // Checked before the scan: without the log on disk, finding no credential would say nothing
  // about the log.
  EXPECT_TRUE(fs::exists(home_ / "workspace.sqlite-wal"));
  EXPECT_FALSE(any_file_contains(home_, credential));
}

// Every refused host must fail with the same error and send nothing; afterwards an IPv4 and an
// IPv6 provider must succeed, to show that the check does not refuse everything.
TEST_F(CollectNetnsTest, ProviderHostsMustResolveToPublicAddressesOnly) {
  api->script(obj({{"*", answer(200, read("{}"))}}));
  const std::size_t before = api->requests().size();
  std::vector<std::string> hosts = {kPrivateProvider, kLoopbackProvider, kMixedProvider};
  for (const auto& [host, address] : kRefusedProviders) hosts.emplace_back(host);
  // All hosts go through one profile, and an attempt refused by the fetch has already been logged,
  // so the per-minute budget is raised.
  auto config = [&](const std::string& host) {
    json_value c = provider_config(host, "/v1/data");
    c.set("requests_per_minute", 60);
    return c;
  };
  // No health reset is needed between hosts: this error is not a rate limit, so its retry time is
  // the moment of the attempt itself.
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    save("marketlens", config(host));
    EXPECT_EQ(collect("marketlens", "provider"), fail("public_provider_domain_required"));
    EXPECT_EQ(profile_row("marketlens", "health")["error"], json_value("public_provider_domain_required"));
  }
  EXPECT_TRUE(requests_since(before).empty());
  // Public IPv4 and IPv6 providers are collected from, each at its own address.
  for (const auto& [host, address] : {std::pair{kPublicProvider, kPublicAddress}, std::pair{kIpv6Provider, kIpv6Address}}) {
    SCOPED_TRACE(host);
    save("marketlens", config(host));
    // Counts anew for each host, so the single request found below belongs to this provider.
    const std::size_t from = api->requests().size();
    ASSERT_TRUE(collect("marketlens", "provider").has_value());
    auto sent = requests_since(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["host"], json_value(host));
    EXPECT_EQ(sent[0]["local_address"], json_value(address));
  }
}

TEST_F(CollectNetnsTest, AProxyProfileTunnelsThroughItsProxy) {
  api->script(obj({{"*", answer(200, read(R"({"asset_id":"T"})"))}}));
  struct row {
    const char* proxy;
    const char* via;
  };
  for (const row& r : {row{kHttpProxy, "http"}, row{kHttpsProxy, "https"}}) {
    SCOPED_TRACE(r.proxy);
    save("poly", obj({{"proxy", r.proxy}, {"parameters", obj({{"token", "T"}})}}));
    // Tunnels and requests are counted separately: the collection must open one new tunnel and
    // send one request through it.
    const std::size_t tunnels = proxy->tunnels().size();
    const std::size_t before = api->requests().size();
    auto stored = collect("poly", "book");
    ASSERT_TRUE(stored.has_value()) << stored.error();
    auto made = proxy->tunnels();
    ASSERT_EQ(made.size(), tunnels + 1);
    // The proxy is given the host name and port 443, not an address that was looked up beforehand.
    EXPECT_EQ(made.back()["target"], json_value(std::string(kPolymarketClobHost) + ":443"));
    // Tells which of the two proxy listeners took the connection, so an HTTPS proxy reached over
    // plain HTTP would fail here.
    EXPECT_EQ(made.back()["via"], json_value(r.via));
    EXPECT_EQ(requests_since(before).size(), 1u);
  }
  // Through a proxy the socket goes to the proxy, here on the loopback: the
  // provider's address check is the proxy's to make, not ours.
  save("pmxt", [&] {
    json_value c = provider_config(kPublicProvider, "/v1/data");
    c.set("proxy", kHttpProxy);
    return c;
  }());
  ASSERT_TRUE(collect("pmxt", "provider").has_value());
  EXPECT_EQ(proxy->tunnels().back()["target"], json_value(std::string(kPublicProvider) + ":443"));
  // A proxy that cannot be reached, and one that refuses the tunnel, fail the connection.
  save("poly", obj({{"proxy", "http://127.0.0.1:9"}, {"parameters", obj({{"token", "T"}})}}));
  EXPECT_EQ(collect("poly", "book"), fail("connection_or_tls_error"));
  // Taken after the successful collections and the unreachable proxy, so it covers only the
  // refused tunnels.
  const std::size_t before = api->requests().size();
  for (const char* via : {kHttpProxy, kHttpsProxy}) {
    save("poly", obj({{"proxy", via}, {"requests_per_minute", 60}, {"parameters", obj({{"token", "T"}})}}));
    // The error is the same for each status the proxy refuses with; its number does not reach the
    // caller.
    for (int status : {502, 403, 407}) {
      SCOPED_TRACE(std::string(via) + " " + std::to_string(status));
      proxy->refuse_with(status);
      EXPECT_EQ(collect("poly", "book"), fail("connection_or_tls_error"));
      EXPECT_EQ(proxy->tunnels().back()["refused"], json_value(status));
    }
  }
  // No request arrived at all, which shows that a refused tunnel does not fall back to a direct
  // connection.
  EXPECT_EQ(requests_since(before).size(), 0u);
}

TEST_F(CollectNetnsTest, NetworkFailuresAndTheTimeOut) {
  // One profile serves all three failures; none of them is a rate limit, so no cooldown stops the
  // next row.
  save("kalshi", obj({{"timeout_seconds", 0}, {"requests_per_minute", 60}, {"parameters", obj({{"market", "M"}})}}));
  struct row {
    json_value reply;
    const char* error;
  };
  // The rows fail at later and later stages: no reply in time (5000 ms against a limit of 3 s), a
  // connection dropped before the headers, and one dropped inside a 4096-byte body.
  const row rows[] = {
      {obj({{"delay_ms", 5000}}), "network_timeout"},       // 0 seconds is held to 3
      {obj({{"abort", "before_headers"}}), "network_request_failed"},
      {obj({{"abort", "mid_body"}, {"body_size", 4096}}), "response_read_failed"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error);
    api->script(obj({{"*", r.reply}}));
    EXPECT_EQ(collect("kalshi", "market"), fail(r.error));
  }
  // A time-out while the body is read: the headers came well within it.
  save("kalshi:slow", obj({{"source_id", "kalshi"}, {"timeout_seconds", 6}, {"parameters", obj({{"market", "M"}})}}));
  // The stall of 8 s outlasts the 6 s limit. As the headers have arrived by then, the error is the
  // one for reading the body and not `network_timeout`.
  api->script(obj({{"*", obj({{"stall_ms", 8000}})}}));
  EXPECT_EQ(collect("kalshi:slow", "market"), fail("response_read_failed"));
}

TEST_F(CollectNetnsTest, ConcurrentCollectionsOfOneProfileKeepItsBudget) {
  // The per-minute budget is well above the eight calls, so the daily budget of 3 is the only one
  // that can refuse.
  save("noaa", obj({{"daily_budget", 3}, {"requests_per_minute", 60}, {"parameters", obj({{"station", "K"}})}}));
  api->script(obj({{"*", answer(200, read("{}"))}}));
  const std::size_t before = api->requests().size();
  constexpr int kThreads = 8;
  // Sized before the threads start and not resized later, so each thread can write its own element
  // without a lock.
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto r = collect("noaa", "station");
      answers[i] = r ? "stored" : r.error();
    });
  }
  // The answers may be read only after every thread has been joined.
  for (auto& th : threads) th.join();
  // Three stored and five refused account for all eight calls, so any other error, such as a busy
  // database, would make one of the counts fall short.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "stored"), 3);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "request_budget_exceeded"), kThreads - 3);
  // The peer's own count confirms it: the refused calls sent nothing.
  EXPECT_EQ(requests_since(before).size(), 3u);
}

}  // namespace
}  // namespace varnoke
