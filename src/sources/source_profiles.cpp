/*
 * Checks a connection profile, settles its credential and upserts its configuration into
 * `sources`. source_save drives the rest: the id and source checks come first, then the
 * configuration checks, then the credential store, then the database. The first failing step ends
 * the save, so a refused configuration reaches neither the store nor the table. The store must
 * come before the row because the row records has_credential, which is known only once the store
 * has answered.
 */
#include "sources/source_profiles.h"

#include <array>

#include "common/text_util.h"
#include "common/time_text.h"
#include "sources/source_catalog.h"
#include "sources/url_policy.h"
#include "workspace/key_rules.h"

namespace varnoke {
namespace {

// A conflict updates config alone, so other columns of an existing row, such as health, outlive a
// re-save.
constexpr std::string_view kUpsertSql =
    "INSERT INTO sources(id,config) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET config=excluded.config";
constexpr std::array<std::string_view, 5> kSecretTopLevelKeys = {"token", "secret", "api_key", "password",
                                                                 "private_key"};
constexpr std::string_view kSecretsElsewhere = "credentials_must_use_secure_storage";

bool is_profile_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// Only a non-empty proxy text is checked: an http or https URL without
// credentials or query.
Status check_proxy(const json_value& proxy) {
  const std::string* text = proxy.if_string();
  if (!text || text->empty()) return {};
  const url_text read = read_url_text(*text);
  if (read.what == url_text::kind::invalid) return fail("invalid_proxy");
  // The scheme test must stay first, since the tests after it dereference read.parsed. A user name
  // without a password is enough for a refusal.
  if (read.what == url_text::kind::other_scheme || !read.parsed->username.empty() ||
      !read.parsed->password.empty() || read.parsed->query)
    return fail("proxy_credentials_not_supported");
  return {};
}

// A provider's parameters carry no token and its endpoint no credential.
Status check_provider_parameters(const json_value& parameters) {
  if (parameters.is_object() && parameters.contains("token")) return fail(std::string(kSecretsElsewhere));
  const std::string* endpoint = parameters["endpoint"].if_string();
  if (!endpoint || endpoint->empty()) return {};  // collection then answers the missing endpoint
  const url_text read = read_url_text(*endpoint);
  if (read.what == url_text::kind::invalid) return fail("invalid_url");
  // Unlike a proxy, an endpoint may have a query, as long as no key in it counts as secret.
  if (read.what == url_text::kind::other_scheme || read.parsed->scheme != "https" ||
      !read.parsed->username.empty() || !read.parsed->password.empty() || query_has_secret_key(read.parsed->query))
    return fail(std::string(kSecretsElsewhere));
  return {};
}

// Stores, keeps or deletes the credential; answers what `has_credential` is now.
Result<bool> settle_credential(credential_store& store, const credential_entry& entry, bool provider,
                               const std::optional<std::string>& credential, bool remove_credential) {
  bool has_credential = false;
  if (credential && !credential->empty()) {
    if (!provider) return fail("public_source_needs_no_key");
    if (!store.write(entry, *credential)) return fail("secure_storage_write_failed");
    has_credential = true;
  } else {
    // No credential, or an empty one, leaves the stored one alone and only asks whether there is
    // one. A failed read counts as none, so the save goes on with false.
    auto stored = store.read(entry);
    has_credential = stored.has_value() && stored->has_value();
  }
  // Removal runs after the write, so a call that both gives and removes a credential ends with
  // nothing stored and the flag false.
  if (remove_credential) {
    if (!store.remove(entry)) return fail("secure_storage_delete_failed");
    has_credential = false;
  }
  return has_credential;
}

}  // namespace

bool is_valid_profile_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxProfileIdBytes) return false;
  for (char c : id)
    if (!is_profile_id_char(c)) return false;
  return true;
}

std::string profile_source_id(const json_value& config, const std::string& profile_id) {
  const std::string* s = config["source_id"].if_string();
  return s ? *s : profile_id;
}

bool config_has_secret_key(const json_value& config) {
  for (std::string_view key : kSecretTopLevelKeys)
    if (config.contains(key)) return true;
  return false;
}

Result<json_value> source_save(const workspace_handle& ws, credential_store& store, const std::string& id,
                               json_value config, const std::optional<std::string>& credential,
                               bool remove_credential) {
  if (!is_valid_profile_id(id)) return fail("invalid_connection_profile");
  const std::string source_id = profile_source_id(config, id);
  // With source poly, the ids "poly", "poly:x" and even "poly:" pass, while "polyx" and
  // "poly_perps:a" fail because a colon must follow the source id.
  if (id != source_id && !id.starts_with(source_id + ":")) return fail("connection_profile_source_mismatch");
  const auto entry = find_source(source_id);
  if (!entry) return fail("unknown_source");
  // Tested after the source lookup, so an array as configuration answers unknown_source for
  // "poly:x" but invalid_config for "poly".
  if (!config.is_object()) return fail("invalid_config");
  // Measures the caller's configuration before the four members below are set; exactly
  // kMaxConfigBytes still passes.
  if (to_compact_json(config).size() > kMaxConfigBytes) return fail("config_too_large");
  if (has_secret_key(config)) return fail(std::string(kSecretsElsewhere));
  if (auto ok = check_proxy(config["proxy"]); !ok) return fail(ok.error());
  if (entry->provider) {
    if (auto ok = check_provider_parameters(config["parameters"]); !ok) return fail(ok.error());
  }
  if (config_has_secret_key(config)) return fail(std::string(kSecretsElsewhere));

  auto store_entry = store.open(kSourceCredentialService, id);
  if (!store_entry) return fail("secure_storage_unavailable");
  auto has_credential = settle_credential(store, *store_entry, entry->provider, credential, remove_credential);
  if (!has_credential) return fail(has_credential.error());

  // These four replace whatever the caller sent under the same names, so a caller can neither
  // claim a credential nor choose the version.
  config.set("has_credential", *has_credential);
  config.set("version", uuid_v4());
  config.set("source_id", source_id);
  config.set("updated_at", now_rfc3339());

  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto stmt = db->prepare(kUpsertSql);
  if (!stmt) return fail(stmt.error());
  const std::string text = to_compact_json(config);
  if (auto ok = stmt->bind_text(1, id); !ok) return fail(ok.error());
  if (auto ok = stmt->bind_text(2, text); !ok) return fail(ok.error());
  if (auto ok = stmt->run(); !ok) return fail(ok.error());

  json_value answer = json_value::object();
  answer.set("saved", true);
  return answer;
}

}  // namespace varnoke
