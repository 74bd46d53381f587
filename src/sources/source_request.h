// Source requests: one (source, operation, parameters) triple to the one HTTP
// request a collection sends, by the fixed request table. No network work.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

// A text parameter holds 1 to this many bytes.
inline constexpr std::size_t kMaxParameterBytes = 1023;

struct source_request {
  std::string url;                 // absolute, every user value already encoded
  std::optional<json_value> body;  // present: POST of its compact JSON; absent: GET
};

// Errors: "unknown_source", "unsupported_operation", "missing_parameter:" + name,
// "invalid_start", "invalid_end", "account_consent_required", "invalid_account".
Result<source_request> build_source_request(std::string_view source_id, std::string_view operation,
                                            const json_value& parameters);

// The member's text when it is a string of 1 to 1023 bytes; else "missing_parameter:" + name.
Result<std::string> required_text_parameter(const json_value& parameters, std::string_view name);

// The account of an account read: `account_consent` must be true, then
// `account` present, then "0x" and 40 hexadecimal digits.
Result<std::string> require_account_consent(const json_value& parameters);

// The application/x-www-form-urlencoded byte serialization of the text.
std::string encode_query_value(std::string_view text);

// An optional "+" and decimal digits, at most 2^64 - 1; none otherwise.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text);

}  // namespace varnoke
