// Remembered logins over a real Secret Service (gnome-keyring on a private
// session bus, tests/support/netns/keyring-session) and the identity-service
// stand-in over HTTPS (tests/support/netns/run). The suites are selected per
// environment by the ctest entries: a working keyring, a locked one, no bus at
// all, a bus without any provider, and a bus on which the test starts and
// stops the provider itself.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "access/login_vault.h"
#include "identity/stand_in.h"
#include "identity/stand_in_suite.h"
#include "platform/credential_store.h"
#include "secret_service/provider.h"

namespace varnoke {
namespace {

using testing::register_secret;
using testing::service_user;

const std::string kBase = "https://id-a.varnoke.test";
const std::string kBase8080 = "https://id-a.varnoke.test:8080";

json_value payload_of(std::initializer_list<std::pair<const char*, json_value>> members) {
  json_value p = json_value::object();
  for (auto& [k, v] : members) p.set(k, v);
  return p;
}

// True when some file under `dir` holds `needle`.
bool any_file_contains(const std::filesystem::path& dir, const std::string& needle) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

class VaultTest : public testing::stand_in_suite<VaultTest> {
 protected:
  void SetUp() override {
    if (!testing::inside_test_namespace()) GTEST_SKIP() << "runs inside tests/support/netns/run";
    token = register_secret("vault-token-" + std::string(24, 'k'));
    json_value tokens = json_value::object();
    json_value answer = json_value::object();
    answer.set("user", service_user("u1", "ann@example.com"));
    tokens.set(token, answer);
    json_value s = json_value::object();
    s.set("tokens", tokens);
    service->script(s);
  }
  void sign_in(const std::string& base) { ASSERT_TRUE(gate.activate_session(base, token)); }
  Result<json_value> call(std::string_view action, const json_value& payload) {
    return vault.action(gate, *store, action, payload);
  }
  json_value save_payload(const std::string& base, const std::string& email, const std::string& password) {
    return payload_of({{"base", base}, {"email", email}, {"password", register_secret(password)}});
  }

  std::string token;
  session_gate gate;  // the production verifier, over HTTPS
  login_vault vault;
  std::unique_ptr<credential_store> store = make_secret_service_store();
};

TEST_F(VaultTest, StoreReadWriteRemove) {
  auto entry = store->open("VarnokeResearch.Test", "acct-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(store->read(*entry).value(), std::nullopt);
  const std::string secret = register_secret("s\xC3\xA9" "cret-\xF0\x9F\x94\x91-1");
  ASSERT_TRUE(store->write(*entry, secret));
  EXPECT_EQ(store->read(*entry).value(), secret);
  ASSERT_TRUE(store->write(*entry, register_secret("replaced-secret-2")));
  EXPECT_EQ(store->read(*entry).value(), "replaced-secret-2");
  EXPECT_EQ(store->read(*store->open("VarnokeResearch.Test", "acct-2")).value(), std::nullopt);
  EXPECT_EQ(store->remove(*entry).value(), true);
  EXPECT_EQ(store->remove(*entry).value(), false);
  EXPECT_EQ(store->read(*entry).value(), std::nullopt);

  // A secret that is not UTF-8 text is a failure, never silently cut short.
  ASSERT_TRUE(store->write(*entry, register_secret("bad-\xFF\xFE-secret")));
  EXPECT_FALSE(store->read(*entry));
  EXPECT_EQ(store->remove(*entry).value(), true);
}

TEST_F(VaultTest, SaveLoadPerOriginAndForget) {
  sign_in(kBase);
  auto saved = call("save", save_payload(kBase, "  Ann@Example.COM ", "first-password-443"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(to_compact_json(*saved), R"({"saved":true})");
  sign_in(kBase8080 + "/");
  ASSERT_TRUE(call("save", save_payload(kBase8080, "ann@example.com", "second-password-8080")));

  EXPECT_EQ(to_compact_json(call("load", payload_of({{"base", kBase + ":443/"}})).value()),
            R"({"email":"ann@example.com","password":"first-password-443","saved":true})");
  EXPECT_EQ(to_compact_json(call("load", payload_of({{"base", kBase8080}})).value()),
            R"({"email":"ann@example.com","password":"second-password-8080","saved":true})");

  // The entry's own attributes: service and account (the origin).
  auto raw = store->read(*store->open(kLoginVaultService, "https://id-a.varnoke.test:8080"));
  EXPECT_EQ(raw.value(), R"({"email":"ann@example.com","password":"second-password-8080","saved":true})");

  EXPECT_EQ(to_compact_json(call("forget", payload_of({{"base", kBase8080}})).value()), R"({"saved":false})");
  EXPECT_EQ(to_compact_json(call("load", payload_of({{"base", kBase8080}})).value()), R"({"saved":false})");
  EXPECT_TRUE(call("forget", payload_of({{"base", kBase}})));
}

TEST_F(VaultTest, UpdateIfSavedKeepsAnotherUsersLogin) {
  sign_in(kBase);
  ASSERT_TRUE(store->write(*store->open(kLoginVaultService, "https://id-a.varnoke.test"),
                           R"({"email":"other@example.com","password":"other-password-1","saved":true})"));
  register_secret("other-password-1");
  EXPECT_EQ(to_compact_json(call("update_if_saved", save_payload(kBase, "ann@example.com", "ann-password-12")).value()),
            R"({"saved":false})");
  EXPECT_EQ(call("load", payload_of({{"base", kBase}}))->operator[]("email"), json_value("other@example.com"));
  EXPECT_TRUE(call("forget", payload_of({{"base", kBase}})));
}

// Every action fails as unavailable and nothing is written anywhere else.
void expect_unavailable_everywhere(VaultTest& t, session_gate& gate, login_vault& vault,
                                   credential_store& store, const std::string& base) {
  const std::string password = register_secret("never-stored-password-42");
  json_value save = payload_of({{"base", base}, {"email", "ann@example.com"}, {"password", password}});
  for (const char* action : {"load", "save", "update_if_saved", "forget"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(vault.action(gate, store, action, save).error(), "login_vault_unavailable");
  }
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(any_file_contains(home, password));
  (void)t;
}

TEST_F(VaultTest, LockedKeyringFailsEveryAction) {
  sign_in(kBase);
  ASSERT_TRUE(call("save", save_payload(kBase, "ann@example.com", "stored-before-lock-1")));
  // Lock every collection; with no prompter available nothing can unlock them again.
  GError* error = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(ss, nullptr);
  GList* collections = secret_service_get_collections(ss);
  GList* locked = nullptr;
  ASSERT_GE(secret_service_lock_sync(ss, collections, nullptr, &locked, &error), 1);
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(ss);
  expect_unavailable_everywhere(*this, gate, vault, *store, kBase);
}

TEST_F(VaultTest, NoSecretServiceFailsEveryAction) {
  sign_in(kBase);
  expect_unavailable_everywhere(*this, gate, vault, *store, kBase);
  // Opening an entry already reaches for the service, and finds none.
  EXPECT_FALSE(store->open(kLoginVaultService, "https://id-a.varnoke.test"));
}

// On a bus that activates nothing, each test starts its own provider, and
// begins as a process that has met none yet (libsecret keeps the service
// object it made for an earlier provider).
class VaultOwnProviderTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    secret_service_disconnect();
  }
};

TEST_F(VaultOwnProviderTest, AKeyringThatStopsFailsEveryAction) {
  using kind = testing::secret_provider::kind;
  std::optional<testing::secret_provider> keyring(std::in_place, kind::keyring);
  sign_in(kBase);
  ASSERT_TRUE(call("save", save_payload(kBase, "ann@example.com", "saved-before-stop-1")));
  // A daemon started again in its place (the old one stopped first) is found
  // at once, with what was saved.
  keyring.emplace(kind::keyring);
  auto loaded = call("load", payload_of({{"base", kBase}}));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(to_compact_json(*loaded), R"({"email":"ann@example.com","password":"saved-before-stop-1","saved":true})");
  keyring.reset();
  // The service object from before the stop is still at hand: the daemon is asked.
  EXPECT_FALSE(store->open(kLoginVaultService, "https://id-a.varnoke.test"));
  expect_unavailable_everywhere(*this, gate, vault, *store, kBase);
}

// Each action is held no longer than the store's time-out of a few seconds:
// the guard lies well below the 25 s that D-Bus would wait by default.
TEST_F(VaultOwnProviderTest, AProviderThatDoesNotAnswerFailsEveryActionInTime) {
  using kind = testing::secret_provider::kind;
  constexpr auto kGuard = std::chrono::seconds(20);
  sign_in(kBase);
  const json_value save = save_payload(kBase, "ann@example.com", "never-stored-password-43");
  // Silent: opening the entry gets no answer. Opens only: the entry opens,
  // and the search, store or delete that follows gets none.
  for (kind k : {kind::silent, kind::opens_only}) {
    SCOPED_TRACE(k == kind::silent ? "silent" : "opens only");
    testing::secret_provider provider(k);
    for (const char* action : {"load", "save", "update_if_saved", "forget"}) {
      SCOPED_TRACE(action);
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(call(action, save).error(), "login_vault_unavailable");
      EXPECT_LT(std::chrono::steady_clock::now() - started, kGuard);
    }
  }
}

}  // namespace
}  // namespace varnoke
