// The fetch against a name server that changes its answer, is slow or never
// answers, and the source actions without any Secret Service, in the private
// network namespace (see source_netns_fixture.h).
#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/host_lookup.h"
#include "sources/fetch_source.h"
#include "sources/source_netns_fixture.h"

namespace varnoke {
namespace {

// Names the hosts file does not hold, answered by the name-server stand-in.
constexpr const char* kRebindingProvider = "data.provider-rebinding.test";
constexpr const char* kSlowProvider = "data.provider-slow.test";
constexpr const char* kLateProvider = "data.provider-late.test";
constexpr const char* kSilentProvider = "data.provider-silent.test";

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

// A name server that never answers, and a resolver that keeps asking it for
// 30 s (the ctest entry of this suite): lookups outlive the collections that
// started them.
class LookupCapNetnsTest : public FetchNetnsTest {
 protected:
  static std::size_t threads_now() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
  }
  struct wave_result {
    std::vector<std::string> answers;
    std::chrono::steady_clock::duration slowest{};
    std::size_t most_threads = 0;
  };
  // `callers` collections at once, each on a thread of its own, while the
  // process's threads are counted.
  wave_result wave(std::size_t callers) {
    wave_result w;
    w.answers.resize(callers);
    std::vector<std::chrono::steady_clock::duration> took(callers);
    std::atomic<bool> running{true};
    std::thread counter([&] {
      while (running) {
        w.most_threads = std::max(w.most_threads, threads_now());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        const auto started = std::chrono::steady_clock::now();
        auto r = collect("marketlens", "provider");
        took[i] = std::chrono::steady_clock::now() - started;
        w.answers[i] = r ? "stored" : r.error();
      });
    }
    for (auto& t : threads) t.join();
    running = false;
    counter.join();
    w.slowest = *std::max_element(took.begin(), took.end());
    return w;
  }
};

// No more than 16 lookups (kMaxLookupsInFlight) run at once: past them a
// lookup is refused at once as a failed one, without a thread, and every
// collection answers within its time-out (3 s; the guard lies far below the
// resolver's 30 s). The figures are written out, so that another cap fails.
TEST_F(LookupCapNetnsTest, LookupsThatNeverEndKeepAFixedNumberOfThreads) {
  constexpr auto kGuard = std::chrono::seconds(15);
  dns->script(obj({{kSilentProvider, obj({{"a", read(R"([["203.0.113.10"]])")}, {"delay_ms", 3600000}})}}));
  json_value config = provider_config(kSilentProvider, "/v1/data");
  config.set("timeout_seconds", 3);
  config.set("requests_per_minute", 60);
  save("marketlens", config);
  const std::size_t before = threads_now();
  const std::size_t callers = 24;

  wave_result first = wave(callers);
  EXPECT_EQ(std::count(first.answers.begin(), first.answers.end(), "network_timeout"), 16);
  EXPECT_EQ(std::count(first.answers.begin(), first.answers.end(), "connection_or_tls_error"), 8);
  EXPECT_LT(first.slowest, kGuard);
  // The callers, the counting thread and the lookups; one thread a caller more without the cap.
  EXPECT_LE(first.most_threads, before + callers + 1 + 16);
  EXPECT_EQ(lookups_in_flight(), 16u);
  EXPECT_LE(threads_now(), before + 16);

  // With every place still taken, later collections start no thread at all.
  wave_result second = wave(8);
  EXPECT_EQ(std::count(second.answers.begin(), second.answers.end(), "connection_or_tls_error"), 8);
  EXPECT_LT(second.slowest, kGuard);
  EXPECT_LE(threads_now(), before + 16);
  EXPECT_EQ(profile_row("marketlens", "health")["error"], json_value("connection_or_tls_error"));
}

// With no Secret Service to reach (no session bus, a bus address that leads
// nowhere, or a bus without a provider: the ctest entries), opening the
// credential entry fails: every save and every collection answers
// "secure_storage_unavailable" and stores nothing, public sources included.
class NoSecretServiceNetnsTest : public CollectNetnsTest {};

TEST_F(NoSecretServiceNetnsTest, SavesAndCollectionsNeedTheService) {
  const std::string credential = register_secret("never-stored-provider-" + std::string(20, 'n'));
  struct save_row {
    const char* id;
    json_value config;
    std::optional<std::string> credential;
    bool remove_credential;
  };
  const save_row saves[] = {
      {"poly", obj({{"parameters", obj({{"token", "T"}})}}), std::nullopt, false},
      {"pmxt", provider_config(kPublicProvider, "/v1/data"), credential, false},
      {"pmxt:b", [&] {
         json_value c = provider_config(kPublicProvider, "/v1/data");
         c.set("source_id", "pmxt");
         return c;
       }(), std::nullopt, false},
      {"marketlens", provider_config(kPublicProvider, "/v1/data"), std::nullopt, true},
  };
  for (const save_row& r : saves) {
    SCOPED_TRACE(r.id);
    json_value payload = obj({{"id", r.id}, {"config", r.config}, {"remove_credential", r.remove_credential}});
    if (r.credential) payload.set("credential", *r.credential);
    EXPECT_EQ(research("source_save", payload), fail("secure_storage_unavailable"));
  }
  auto db = open_connection(home_.string()).value();
  EXPECT_EQ(query_int64(db, "SELECT COUNT(*) FROM sources").value(), 0);

  // Profiles saved while the service was there.
  api->script(obj({{"*", answer(200, read(R"({"asset_id":"T"})"))}}));
  const std::size_t before = api->requests().size();
  json_value provider = provider_config(kPublicProvider, "/v1/data");
  provider.set("has_credential", true);
  for (const auto& [id, config] : {std::pair<const char*, json_value>{"poly", obj({{"parameters", obj({{"token", "T"}})}})},
                                   std::pair<const char*, json_value>{"pmxt", provider}}) {
    SCOPED_TRACE(id);
    auto insert = db.prepare("INSERT INTO sources(id,config) VALUES(?,?)").value();
    ASSERT_TRUE(insert.bind_text(1, id).has_value());
    ASSERT_TRUE(insert.bind_text(2, to_compact_json(config)).has_value());
    ASSERT_TRUE(insert.run().has_value());
    EXPECT_EQ(collect(id, id == std::string("poly") ? "book" : "provider"), fail("secure_storage_unavailable"));
    EXPECT_TRUE(profile_row(id, "health").is_null());
  }
  EXPECT_TRUE(requests_since(before).empty());
  auto state = research("state", json_value::object());
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ((*parse_json(to_compact_json(*state)))["objects"].size(), 0u);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(any_file_contains(home, credential));
}

}  // namespace
}  // namespace varnoke
