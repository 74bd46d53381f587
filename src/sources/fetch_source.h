// One read-only HTTPS exchange for a connection profile: the request built by
// the table, the URL policy, a fresh client with the profile's time-out and
// proxy, one send, and the status, size and content checks. Blocks the calling
// thread for at most the time-out; takes no lock and touches no database.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "platform/https_client.h"
#include "sources/source_response.h"

namespace varnoke {

// Bodies accepted, inclusive.
inline constexpr std::size_t kMaxResponseBytes = 8'388'608;       // 8 MiB
inline constexpr std::size_t kMaxProviderFileBytes = 52'428'800;  // 50 MiB, operation provider_file

// The source_response, or one error text (none carries a credential).
Result<source_response> fetch_source(std::string_view source_id, std::string_view operation,
                                     const json_value& parameters, const std::optional<std::string>& credential,
                                     std::uint64_t timeout_seconds, const std::optional<std::string>& proxy);

// "network_timeout", "connection_or_tls_error" or "network_request_failed".
std::string map_network_error(const http_error& error);

// The time-out seconds held to 3..30.
std::chrono::milliseconds clamp_timeout(std::uint64_t timeout_seconds);

// The wait a 429 asks for: a retry-after of an optional "+" and digits, held
// to 1..3600; 60 for anything else (absent, a date, blanks, other bytes).
std::uint64_t retry_after_seconds(const std::optional<std::string>& header);

// "VarnokeResearch/0.3 (research; " + the build's contact address + ")".
std::string source_user_agent();

}  // namespace varnoke
