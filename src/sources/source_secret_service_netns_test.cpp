// Saves and collections with a Secret Service that stops while the program
// runs, or that owns the bus name and does not answer, in the private network
// namespace (see source_netns_fixture.h) on a session bus that activates
// nothing: the test starts and stops the provider itself
// (tests/support/secret_service/provider.h).
#include <libsecret/secret.h>

#include <chrono>

#include "secret_service/provider.h"
#include "sources/source_netns_fixture.h"

namespace varnoke {
namespace {

using kind = testing::secret_provider::kind;

class OwnProviderNetnsTest : public CollectNetnsTest {
 protected:
  // Each test begins as a process that has met no provider yet (libsecret
  // keeps the service object it made for an earlier one).
  void SetUp() override {
    CollectNetnsTest::SetUp();
    secret_service_disconnect();
  }
  json_value public_config() { return obj({{"parameters", obj({{"token", "T"}})}}); }
  Result<json_value> save_payload(const char* id, json_value config, std::optional<std::string> credential,
                                  bool remove_credential = false) {
    json_value payload = obj({{"id", id}, {"config", std::move(config)}, {"remove_credential", remove_credential}});
    if (credential) payload.set("credential", *credential);
    return research("source_save", payload);
  }
  // A profile as a save with the service there would have left it.
  void insert_profile(const char* id, const json_value& config) {
    auto db = open_connection(home_.string()).value();
    auto insert = db.prepare("INSERT INTO sources(id,config) VALUES(?,?)").value();
    ASSERT_TRUE(insert.bind_text(1, id).has_value());
    ASSERT_TRUE(insert.bind_text(2, to_compact_json(config)).has_value());
    ASSERT_TRUE(insert.run().has_value());
  }
};

TEST_F(OwnProviderNetnsTest, AKeyringThatStopsFailsEverySaveAndCollection) {
  const std::string credential = register_secret("stored-before-stop-" + std::string(20, 's'));
  testing::secret_provider keyring(kind::keyring);
  save("poly", public_config());
  save("pmxt", provider_config(kPublicProvider, "/v1/data"), credential);
  const json_value poly_before = profile_row("poly", "config");
  const json_value pmxt_before = profile_row("pmxt", "config");
  ASSERT_TRUE(pmxt_before["has_credential"].is_true());
  keyring.stop();

  api->script(obj({{"*", answer(200, read(R"({"asset_id":"T"})"))}}));
  const std::size_t before = api->requests().size();
  // A save without a credential would read the store and save has_credential false.
  EXPECT_EQ(save_payload("poly", public_config(), std::nullopt), fail("secure_storage_unavailable"));
  EXPECT_EQ(save_payload("pmxt", provider_config(kPublicProvider, "/v1/data"), credential),
            fail("secure_storage_unavailable"));
  EXPECT_EQ(save_payload("pmxt", provider_config(kPublicProvider, "/v1/data"), std::nullopt, true),
            fail("secure_storage_unavailable"));
  EXPECT_EQ(collect("poly", "book"), fail("secure_storage_unavailable"));
  EXPECT_EQ(collect("pmxt", "provider"), fail("secure_storage_unavailable"));
  EXPECT_TRUE(requests_since(before).empty());
  EXPECT_EQ(profile_row("poly", "config"), poly_before);
  EXPECT_EQ(profile_row("pmxt", "config"), pmxt_before);
  EXPECT_TRUE(profile_row("pmxt", "health").is_null());
}

// A provider that does not answer holds a save or a collection for the
// store's time-out of a few seconds: the guard lies well below the 25 s that
// D-Bus would wait by default.
TEST_F(OwnProviderNetnsTest, AProviderThatDoesNotAnswerCostsItsTimeOut) {
  constexpr auto kGuard = std::chrono::seconds(20);
  const std::string credential = register_secret("never-stored-provider-" + std::string(20, 'h'));
  json_value provider = provider_config(kPublicProvider, "/v1/data");
  provider.set("has_credential", true);
  insert_profile("pmxt", provider);
  struct row {
    kind provider;
    const char* what;
    std::function<Result<json_value>()> run;
    const char* code;
  };
  const row rows[] = {
      // Silent: opening the entry gets no answer.
      {kind::silent, "save", [&] { return save_payload("poly", public_config(), std::nullopt); },
       "secure_storage_unavailable"},
      {kind::silent, "collect", [&] { return collect("pmxt", "provider"); }, "secure_storage_unavailable"},
      // Opens only: the store, delete or search after it gets none.
      {kind::opens_only, "store", [&] { return save_payload("pmxt", provider, credential); },
       "secure_storage_write_failed"},
      {kind::opens_only, "delete", [&] { return save_payload("pmxt", provider, std::nullopt, true); },
       "secure_storage_delete_failed"},
      {kind::opens_only, "read", [&] { return collect("pmxt", "provider"); }, "secure_storage_read_failed"},
  };
  const std::size_t before = api->requests().size();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::secret_provider stand_in(r.provider);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(r.run(), fail(r.code));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kGuard);
  }
  EXPECT_TRUE(requests_since(before).empty());
  EXPECT_EQ(profile_row("pmxt", "config"), provider);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(any_file_contains(home, credential));
}

}  // namespace
}  // namespace varnoke
