// Connection profiles: "source_save" checks a profile and its configuration,
// keeps a provider's credential only in the credential store, and upserts the
// profile's row of the `sources` table. Runs on the research worker thread
// with a connection of its own; holds no lock across the store and the database.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "workspace/workspace.h"

namespace varnoke {

// The credential store service of data-provider credentials; the account is the profile id.
inline constexpr std::string_view kSourceCredentialService = "VarnokeResearch";
inline constexpr std::size_t kMaxProfileIdBytes = 100;
inline constexpr std::size_t kMaxConfigBytes = 16'000;

// Answers {"saved": true} or one error text.
Result<json_value> source_save(const workspace_handle& ws, credential_store& store, const std::string& id,
                               json_value config, const std::optional<std::string>& credential,
                               bool remove_credential);

// 1 to 100 bytes of A-Z, a-z, 0-9, "-", ":" and "_".
bool is_valid_profile_id(std::string_view id);

// The source a profile belongs to: the configuration's `source_id` string, else the profile id.
std::string profile_source_id(const json_value& config, const std::string& profile_id);

// A top-level key that is exactly "token", "secret", "api_key", "password" or "private_key".
bool config_has_secret_key(const json_value& config);

}  // namespace varnoke
