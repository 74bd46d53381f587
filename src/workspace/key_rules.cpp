/*
 * Walks JSON documents recursively and judges their member names against three needle lists, one
 * each for secrets, sensitive data and redaction. A name is lowered first and then searched for
 * each needle as a substring, so the needles must be written in lower case.
 * redaction_finds_nothing repeats the decisions of has_secret_key and redact_value in one walk, so
 * a change to either of those has to be made there as well.
 */
#include "workspace/key_rules.h"

#include <array>
#include <string>

#include "common/text_util.h"

namespace varnoke {

namespace {

// "refresh_token" guards stored configurations as well as exports.
constexpr std::array<std::string_view, 9> kSecretNeedles = {
    "api_key", "apikey", "access_token", "refresh_token", "authorization",
    "password", "secret", "private_key", "credential"};
// Neither this list nor the secret one contains the other: "refresh_token" is a secret but not
// sensitive, and "wallet" is the reverse.
constexpr std::array<std::string_view, 8> kSensitiveNeedles = {
    "api_key", "access_token", "authorization", "password", "secret", "account", "wallet", "email"};
// "apikey" and "credential" are redacted too, so no key-shaped value leaves in an export.
constexpr std::array<std::string_view, 14> kRedactNeedles = {
    "api_key", "apikey",  "access_token", "refresh_token", "authorization", "password", "secret",
    "private_key", "credential", "account", "wallet", "email", "endpoint", "proxy"};

constexpr std::string_view kRedactedText = "[redacted]";

// Split from name_matches so that a caller testing one name against two lists lowers it only once.
template <std::size_t N>
bool lowered_name_matches(std::string_view lowered, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    // A needle may sit anywhere in the name, so "accountant" is hit by "account".
    if (lowered.find(needle) != std::string::npos) return true;
  }
  return false;
}

template <std::size_t N>
bool name_matches(std::string_view name, const std::array<std::string_view, N>& needles) {
  return lowered_name_matches(lower_for_key_rules(name), needles);
}

}  // namespace

// The name must match in exact case and the value in type: "has_password" is exempt with true but
// not with "yes". has_secret_key doesn't ask this function, so {"has_password":true} still counts
// as a secret.
bool is_exempt_flag_key(std::string_view name, const json_value& value) {
  if (name == "has_password" || name == "has_credential" || name == "account_consent" ||
      name == "account_fee_certified") {
    return value.is_bool();
  }
  if (name == "max_reward_per_account") return value.is_number();
  return false;
}

bool has_secret_key(const json_value& value) {
  if (const auto* obj = value.if_object()) {
    for (const auto& [name, member] : *obj) {
      // Only the name "has_credential" is passed over, whatever its value. The value is still
      // walked, so {"has_credential":{"api_key":1}} is a hit through the inner name.
      if (name != "has_credential" && name_matches(name, kSecretNeedles)) return true;
      if (has_secret_key(member)) return true;
    }
    return false;
  }
  if (const auto* arr = value.if_array()) {
    for (const auto& element : *arr) {
      if (has_secret_key(element)) return true;
    }
  }
  return false;
}

bool has_sensitive_key(const json_value& value) {
  if (const auto* obj = value.if_object()) {
    for (const auto& [name, member] : *obj) {
      // An exempt value is a boolean or a number, so skipping it leaves no nested names unseen.
      if (is_exempt_flag_key(name, member)) continue;
      if (name_matches(name, kSensitiveNeedles)) return true;
      if (has_sensitive_key(member)) return true;
    }
    return false;
  }
  if (const auto* arr = value.if_array()) {
    for (const auto& element : *arr) {
      if (has_sensitive_key(element)) return true;
    }
  }
  return false;
}

// The explicit copy is a temporary and so selects the rvalue overload; passing the value itself
// would call this function again without end.
json_value redact_value(const json_value& value) { return redact_value(json_value(value)); }

json_value redact_value(json_value&& value) {
  if (json_object* obj = value.is_object() ? &value.as_object() : nullptr) {
    for (auto& [name, member] : *obj) {
      if (is_exempt_flag_key(name, member)) continue;
      if (name_matches(name, kRedactNeedles)) {
        // The whole value goes, whatever its type, so names nested inside it need no walk.
        member = json_value(kRedactedText);
      } else {
        // The member is moved out and its result moved back, which spares a copy of the subtree at
        // each level.
        member = redact_value(std::move(member));
      }
    }
  } else if (value.is_array()) {
    for (json_value& element : value.as_array()) element = redact_value(std::move(element));
  }
  return std::move(value);
}

bool redaction_finds_nothing(const json_value& value) {
  if (const auto* obj = value.if_object()) {
    for (const auto& [name, member] : *obj) {
      const std::string lowered = lower_for_key_rules(name);
      // The secret test comes first and ignores the value: {"api_key":"[redacted]"} gives false
      // although redaction wouldn't change it, while {"email":"[redacted]"} passes.
      // "has_credential" with a text value gets past this line but is caught by the redaction test
      // below.
      if (name != "has_credential" && lowered_name_matches(lowered, kSecretNeedles)) return false;
      // A member redaction replaces holds nothing else; it is unchanged only
      // when it is the replacement already.
      if (!is_exempt_flag_key(name, member) && lowered_name_matches(lowered, kRedactNeedles)) {
        const auto text = member.if_string();
        if (text == nullptr || *text != kRedactedText) return false;
        continue;
      }
      if (!redaction_finds_nothing(member)) return false;
    }
  } else if (const auto* arr = value.if_array()) {
    for (const auto& element : *arr) {
      if (!redaction_finds_nothing(element)) return false;
    }
  }
  return true;
}

// The bytes are searched as if they were one long member name, so a needle counts wherever it
// stands.
bool holds_redacted_name(std::string_view bytes) { return name_matches(bytes, kRedactNeedles); }

}  // namespace varnoke
