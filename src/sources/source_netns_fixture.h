// The fixture of the collection tests against real peers in the private
// network namespace (tests/support/netns/run, set up by the ctest entries of
// src/sources/CMakeLists.txt): the data-service stand-in answering as every
// API host on 127.0.0.2 and as provider hosts on public-looking and private
// addresses, a CONNECT proxy, a name server for the names the hosts file
// does not hold, and the real Secret Service
// (tests/support/netns/keyring-session). Each test file gives it a suite name
// of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/time_text.h"
#include "identity/stand_in.h"
#include "shell/research_dispatcher.h"
#include "sources/stand_ins.h"
#include "workspace/sqlite_db.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using testing::register_secret;

// The namespace as the ctest entry sets it up.
constexpr const char* kPublicAddress = "203.0.113.10";
constexpr const char* kPrivateAddress = "10.20.30.40";
constexpr const char* kApiAddress = "127.0.0.2";
constexpr const char* kPublicProvider = "data.provider-public.test";
constexpr const char* kPrivateProvider = "data.provider-private.test";
constexpr const char* kLoopbackProvider = "data.provider-loopback.test";
constexpr const char* kMixedProvider = "data.provider-mixed.test";
constexpr const char* kIpv6Address = "2001:db8::10";
constexpr const char* kIpv6Provider = "data.provider-v6.test";
// Provider names the hosts file maps to an address the fetch must refuse: an
// IPv6 form that carries the private 10.20.30.40, or a reserved IPv4 range.
// The stand-in listens on each that can be bound (the IPv4-mapped form
// reaches it at 10.20.30.40), so a request that got through would be seen.
constexpr std::pair<const char*, const char*> kRefusedProviders[] = {
    {"data.provider-mapped.test", "::ffff:10.20.30.40"},
    {"data.provider-translated.test", "::ffff:0:a14:1e28"},
    {"data.provider-compatible.test", "::a14:1e28"},
    {"data.provider-nat64.test", "64:ff9b::a14:1e28"},
    {"data.provider-nat64-local.test", "64:ff9b:1:a14:1e:2800::"},
    {"data.provider-6to4.test", "2002:a14:1e28::1"},
    {"data.provider-reserved.test", "240.0.0.1"},
    {"data.provider-ietf.test", "192.0.0.8"},
    {"data.provider-broadcast.test", "255.255.255.255"},
};
constexpr const char* kHttpProxy = "http://127.0.0.1:3128";
constexpr const char* kHttpsProxy = "https://proxy.varnoke.test:3129";

inline json_value read(const std::string& text) { return parse_json(text).value(); }

inline json_value obj(std::initializer_list<std::pair<std::string, json_value>> members) {
  json_value v = json_value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

inline json_value answer(int status, json_value json, json_value headers = json_value::object()) {
  return obj({{"status", status}, {"json", std::move(json)}, {"headers", std::move(headers)}});
}

inline bool any_file_contains(const fs::path& dir, const std::string& needle) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

class CollectNetnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::inside_test_namespace()) return;
    std::vector<std::string> listen = {kApiAddress, kPublicAddress, kPrivateAddress, kIpv6Address};
    for (const auto& [host, address] : kRefusedProviders) {
      const std::string a = address;
      if (!a.starts_with("::ffff:10.") && a != "255.255.255.255") listen.push_back(a);
    }
    api = new testing::api_stand_in(listen);
    api->start();
    proxy = new testing::connect_proxy("127.0.0.1:3128", "127.0.0.1:3129");
    proxy->start();
    dns = new testing::dns_stand_in("127.0.0.1");
    dns->start();
  }
  static void TearDownTestSuite() {
    delete api;
    delete proxy;
    delete dns;
    api = nullptr;
    proxy = nullptr;
    dns = nullptr;
  }

  void SetUp() override {
    if (!testing::inside_test_namespace()) GTEST_SKIP() << "runs inside tests/support/netns/run";
    // Homes stay for the secret scan of tests/support/netns/no-secrets-in-output.
    const std::string scan = testing::test_env("VARNOKE_TEST_SCAN_DIR");
    const fs::path base = scan.empty() ? fs::temp_directory_path() : fs::path(scan);
    home_ = base / ("sources-home-" + std::to_string(getpid()) + "-" + std::to_string(++homes_));
    auto ws = open_workspace(home_.string());
    ASSERT_TRUE(ws.has_value()) << ws.error();
    workspace_ = *ws;
    ASSERT_TRUE(gate_.activate_session("https://id-a.varnoke.test", "token-of-twenty-bytes-or-more").has_value());
    api->script(json_value::object());
    proxy->refuse_with(0);
    store_ = make_secret_service_store();
  }
  void TearDown() override {
    set_clock_for_testing(nullptr);
    workspace_.reset();
    if (testing::test_env("VARNOKE_TEST_SCAN_DIR").empty() && !home_.empty()) fs::remove_all(home_);
  }

  Result<json_value> research(const std::string& action, const json_value& payload) {
    return dispatch_research_action(action, payload, *workspace_, gate_, dialogs_, *store_);
  }
  void save(const std::string& id, const json_value& config, std::optional<std::string> credential = std::nullopt) {
    json_value payload = obj({{"id", id}, {"config", config}});
    if (credential) payload.set("credential", *credential);
    auto saved = research("source_save", payload);
    ASSERT_EQ(saved, read(R"({"saved":true})")) << (saved ? "" : saved.error());
  }
  Result<json_value> collect(const std::string& id, const std::string& operation) {
    return research("source_collect", obj({{"id", id}, {"operation", operation}}));
  }
  // Requests that reached the stand-in since `from`.
  std::vector<json_value> requests_since(std::size_t from) {
    auto all = api->requests();
    return std::vector<json_value>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  json_value profile_row(const std::string& id, const char* column) {
    auto db = open_connection(home_.string()).value();
    auto stmt = db.prepare(std::string("SELECT ") + column + " FROM sources WHERE id=?").value();
    EXPECT_TRUE(stmt.bind_text(1, id).has_value());
    EXPECT_TRUE(stmt.step().value());
    auto text = stmt.column_optional_text(0).value();
    return text ? read(*text) : json_value();
  }
  json_value provider_config(const std::string& host, const std::string& path, const char* extra = "{}") {
    json_value parameters = read(extra);
    parameters.set("endpoint", "https://" + host + path);
    parameters.set("confirmed_domain", host);
    parameters.set("billing_consent", true);
    return obj({{"parameters", parameters}});
  }

  static inline testing::api_stand_in* api = nullptr;
  static inline testing::connect_proxy* proxy = nullptr;
  static inline testing::dns_stand_in* dns = nullptr;
  static inline int homes_ = 0;
  fs::path home_;
  std::shared_ptr<workspace_handle> workspace_;
  session_gate gate_{[](const std::string&, const std::string&) -> Result<json_value> {
    return obj({{"id", "user-1"}, {"email", "r@example.test"}});
  }};
  scripted_dialogs dialogs_;
  std::unique_ptr<credential_store> store_;
};

inline std::string key(std::string_view host, const char* method, const std::string& path) {
  return std::string(host) + " " + method + " " + path;
}

}  // namespace
}  // namespace varnoke
