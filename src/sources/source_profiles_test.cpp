/*
 * Pins what source_save accepts, refuses and leaves behind, along with the id and top-level key
 * helpers. The fixture parses a JSON text, calls source_save and lets a test look at both ends of
 * the result: the row in `sources` and the text held by the credential store. A table covers the
 * refusals and their order; the later tests cover the stored members, the size limit, the life of
 * a provider credential and store failures.
 */
#include "sources/source_profiles.h"

#include <gtest/gtest.h>

#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::open_home;
using testing::query_count;

// Meant for well-formed literals only: value() is taken without looking at the parse result first.
json_value read(const std::string& text) { return parse_json(text).value(); }

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own home
// and store members.
class SourceSaveTest : public ::testing::Test {
 protected:
  // By default no credential is given and none is removed, which is the plain configuration save.
  Result<json_value> save(const std::string& id, const std::string& config,
                          std::optional<std::string> credential = std::nullopt, bool remove = false) {
    return source_save(*home.ws, store, id, read(config), credential, remove);
  }
  // Expects the row to exist: step() must answer true before column 0 is read back as JSON.
  json_value stored_config(const std::string& id) {
    auto db = home.db();
    auto stmt = db.prepare("SELECT config FROM sources WHERE id=?").value();
    EXPECT_TRUE(stmt.bind_text(1, id).has_value());
    EXPECT_TRUE(stmt.step().value());
    return read(stmt.column_text(0).value());
  }
  std::int64_t rows() {
    auto db = home.db();
    return query_count(db, "SELECT COUNT(*) FROM sources");
  }
  // Looks into the store directly instead of through source_save. The service name is spelled out,
  // so a changed kSourceCredentialService would make the token checks fail.
  std::optional<std::string> secret(const std::string& id) { return store.peek("VarnokeResearch", id); }

  open_home home;
  memory_credential_store store;
};

TEST_F(SourceSaveTest, RefusalsChangeNothing) {
  // One byte over the limit: the frame takes 11 bytes, so the note gets 16000 - 11 + 1 = 15990
  // letters and the whole text has 16001.
  const std::string big_note(16000 - std::string(R"({"note":""})").size() + 1, 'n');
  struct row {
    std::string id;
    std::string config;
    std::optional<std::string> credential;
    const char* error;
  };
  // Some rows break two rules to fix which one answers: "poly:x" with an array is an unknown
  // source before it is an invalid configuration. The "monkey" and "Auth" rows show that secret
  // query keys are not matched by exact name only.
  const row cases[] = {
      {"", "{}", {}, "invalid_connection_profile"},
      {std::string(101, 'a'), "{}", {}, "invalid_connection_profile"},
      {"poly x", "{}", {}, "invalid_connection_profile"},
      {"poly.x", "{}", {}, "invalid_connection_profile"},
      {"poly/x", "{}", {}, "invalid_connection_profile"},
      {"poly\xC3\xA9", "{}", {}, "invalid_connection_profile"},
      {"polyx", R"({"source_id":"poly"})", {}, "connection_profile_source_mismatch"},
      {"poly_perps:a", R"({"source_id":"poly"})", {}, "connection_profile_source_mismatch"},
      {"poly:x", "{}", {}, "unknown_source"},
      {"poly:x", "[]", {}, "unknown_source"},
      {"Poly", "{}", {}, "unknown_source"},
      {"poly", "[]", {}, "invalid_config"},
      {"poly", "null", {}, "invalid_config"},
      {"poly", R"({"note":")" + big_note + "\"}", {}, "config_too_large"},
      {"poly", R"({"parameters":{"deep":[{"apiKey":1}]}})", {}, "credentials_must_use_secure_storage"},
      {"poly", R"({"x":{"Authorization":"Bearer t"}})", {}, "credentials_must_use_secure_storage"},
      {"poly", R"({"Has_Credential":true})", {}, "credentials_must_use_secure_storage"},
      {"poly", R"({"parameters":{"oauth":{"refresh_token":"r"}}})", {}, "credentials_must_use_secure_storage"},
      {"poly", R"({"proxy":"not a url"})", {}, "invalid_proxy"},
      {"poly", R"({"proxy":"socks5://p.example:1080"})", {}, "proxy_credentials_not_supported"},
      {"poly", R"({"proxy":"http://u:p@p.example:3128"})", {}, "proxy_credentials_not_supported"},
      {"poly", R"({"proxy":"http://u@p.example:3128"})", {}, "proxy_credentials_not_supported"},
      {"poly", R"({"proxy":"http://p.example:3128/?a=1"})", {}, "proxy_credentials_not_supported"},
      // The proxy and provider checks come before the top-level token rule.
      {"poly", R"({"token":"t","proxy":"nope"})", {}, "invalid_proxy"},
      {"poly", R"({"token":"t"})", {}, "credentials_must_use_secure_storage"},
      {"pmxt", R"({"parameters":{"token":null}})", {}, "credentials_must_use_secure_storage"},
      {"marketlens:a", R"({"source_id":"marketlens","parameters":{"token":"x"}})", {},
       "credentials_must_use_secure_storage"},
      {"pmxt", R"({"parameters":{"endpoint":"not a url"}})", {}, "invalid_url"},
      {"pmxt", R"({"parameters":{"endpoint":"http://data.example.com/"}})", {}, "credentials_must_use_secure_storage"},
      {"pmxt", R"({"parameters":{"endpoint":"https://u:p@data.example.com/"}})", {},
       "credentials_must_use_secure_storage"},
      {"pmxt", R"({"parameters":{"endpoint":"https://data.example.com/?monkey=1"}})", {},
       "credentials_must_use_secure_storage"},
      {"pmxt", R"({"parameters":{"endpoint":"https://data.example.com/?Auth=1"}})", {},
       "credentials_must_use_secure_storage"},
      {"poly", "{}", std::string("a-key"), "public_source_needs_no_key"},
      {"ethfi_account", "{}", std::string("a-key"), "public_source_needs_no_key"},
  };
  for (const auto& r : cases) {
    // Names the failing row; the cut at 80 bytes keeps the oversized configuration out of the
    // message.
    SCOPED_TRACE(r.id + " " + r.config.substr(0, 80));
    EXPECT_EQ(save(r.id, r.config, r.credential), fail(r.error));
  }
  // Counted once after the whole table, so a single refused save that left a row or a secret
  // behind fails the test.
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(store.size(), 0u);
}

// The configuration sends its own has_credential and version to show that they are replaced, and a
// text as daily_budget to show that other members pass through as they are.
TEST_F(SourceSaveTest, SavedConfigurationKeepsTheCallersMembersAndSetsFour) {
  const std::string config =
      R"({"source_id":"poly","profile_name":"Team","enabled":true,"parameters":{"token":"123"},)"
      R"("daily_budget":"lots","has_credential":true,"version":"mine","proxy":"https://proxy.example:8443","x":[1]})";
  ASSERT_EQ(save("poly:team-1", config), read(R"({"saved":true})"));
  json_value stored = stored_config("poly:team-1");
  EXPECT_EQ(stored["profile_name"], json_value("Team"));
  EXPECT_EQ(stored["parameters"], read(R"({"token":"123"})"));  // a public source's token id is no secret
  EXPECT_EQ(stored["daily_budget"], json_value("lots"));         // budgets are interpreted at collection
  EXPECT_EQ(stored["x"], read("[1]"));
  EXPECT_EQ(stored["source_id"], json_value("poly"));
  EXPECT_EQ(stored["has_credential"], json_value(false));  // nothing is in the store
  // A UUID in text form has 36 characters, so the caller's "mine" cannot pass.
  EXPECT_EQ(stored["version"].as_string().size(), 36u);
  EXPECT_TRUE(stored["updated_at"].is_string());

  // A re-save mints a new version and keeps the health.
  auto db = home.db();
  // Sets health directly because source_save does not write that column. Replacing the whole row
  // instead of updating config would lose this mark.
  testing::exec_sql(db, "UPDATE sources SET health='{\"status\":\"failed\"}' WHERE id='poly:team-1'");
  ASSERT_TRUE(save("poly:team-1", config).has_value());
  EXPECT_NE(stored_config("poly:team-1")["version"], stored["version"]);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM sources WHERE health IS NOT NULL"), 1);
  EXPECT_EQ(rows(), 1);

  // The id alone names the source; "poly:" alone passes the prefix rule.
  EXPECT_TRUE(save("poly", "{}").has_value());
  EXPECT_TRUE(save("poly:", R"({"source_id":"poly"})").has_value());
  // An empty proxy, a number as proxy and an empty provider endpoint all skip the URL checks and
  // are saved.
  EXPECT_TRUE(save("poly", R"({"proxy":""})").has_value());
  EXPECT_TRUE(save("poly", R"({"proxy":5})").has_value());
  EXPECT_TRUE(save("pmxt", R"({"parameters":{"endpoint":""}})").has_value());
}

// The frame's 11 bytes and 15989 letters make exactly 16000. Together with the 16001 bytes in the
// refusal table this holds both sides of the limit.
TEST_F(SourceSaveTest, ConfigurationSizeLimitIsInclusive) {
  const std::string frame = R"({"note":""})";
  const std::string exact = R"({"note":")" + std::string(16000 - frame.size(), 'n') + "\"}";
  ASSERT_EQ(exact.size(), 16000u);
  EXPECT_TRUE(save("poly", exact).has_value());
}

TEST_F(SourceSaveTest, ProviderCredentialsLiveOnlyInTheStore) {
  const std::string config = R"({"parameters":{"endpoint":"https://data.example.com/v1"}})";
  const std::string token = "provider-bearer-token-0123456789";
  ASSERT_TRUE(save("pmxt:main", R"({"source_id":"pmxt","parameters":{}})", token).has_value());
  EXPECT_EQ(secret("pmxt:main"), token);
  EXPECT_TRUE(stored_config("pmxt:main")["has_credential"].is_true());
  auto db = home.db();
  // instr searches the whole stored text, so the token must not turn up under any key of the
  // configuration.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM sources WHERE instr(config,?)>0", {token}), 0);

  // Without a credential the flag follows the store; an empty text is no credential.
  ASSERT_TRUE(save("pmxt:main", R"({"source_id":"pmxt","has_credential":false})", std::string()).has_value());
  EXPECT_TRUE(stored_config("pmxt:main")["has_credential"].is_true());
  EXPECT_EQ(secret("pmxt:main"), token);

  // Given and removed in one call: stored, then deleted.
  ASSERT_TRUE(save("pmxt", config, std::string("other-token"), true).has_value());
  EXPECT_EQ(secret("pmxt"), std::nullopt);
  EXPECT_FALSE(stored_config("pmxt")["has_credential"].is_true());
  // Removing when nothing is stored succeeds.
  ASSERT_TRUE(save("pmxt", config, std::nullopt, true).has_value());
  EXPECT_FALSE(stored_config("pmxt")["has_credential"].is_true());
}

// Each injected failure must end with the next inject call: the write case can only reach the
// write if opening works again.
TEST_F(SourceSaveTest, StoreFailuresHaveTheirOwnCodes) {
  const std::string config = R"({"parameters":{}})";
  store.inject({.open = true});
  EXPECT_EQ(save("pmxt", config), fail("secure_storage_unavailable"));
  store.inject({.write = true});
  EXPECT_EQ(save("pmxt", config, std::string("tok")), fail("secure_storage_write_failed"));
  store.inject({.remove = true});
  EXPECT_EQ(save("pmxt", config, std::nullopt, true), fail("secure_storage_delete_failed"));
  // All three failures return before the database is opened, so none may leave a row.
  EXPECT_EQ(rows(), 0);
  // A store that cannot be read counts as holding nothing.
  store.inject({.read = true});
  ASSERT_TRUE(save("pmxt", R"({"has_credential":true})").has_value());
  EXPECT_FALSE(stored_config("pmxt")["has_credential"].is_true());
  // A public source never touches the store for a credential.
  store.inject({.write = true});
  // With writes set to fail, this answer proves that the public-source refusal comes before the
  // write; otherwise the code would be secure_storage_write_failed.
  EXPECT_EQ(save("poly", "{}", std::string("tok")), fail("public_source_needs_no_key"));
}

TEST(SourceProfiles, IdsAndTopLevelSecretKeys) {
  EXPECT_TRUE(is_valid_profile_id("poly:team-1_A"));
  EXPECT_TRUE(is_valid_profile_id(std::string(100, 'z')));
  EXPECT_FALSE(is_valid_profile_id(std::string(101, 'z')));
  // The values are null because the presence of the key alone decides.
  for (const char* key : {"token", "secret", "api_key", "password", "private_key"})
    EXPECT_TRUE(config_has_secret_key(read(std::string("{\"") + key + "\":null}"))) << key;
  // Near misses: another case, a longer word and an ordinary member must not match.
  for (const char* key : {"Token", "tokens", "parameters"})
    EXPECT_FALSE(config_has_secret_key(read(std::string("{\"") + key + "\":null}"))) << key;
}

}  // namespace
}  // namespace varnoke
