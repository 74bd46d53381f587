// The identity-service check: which bases the back end trusts, the origin of a
// base, and one request that tells which user a bearer token belongs to.
// Thread-safe; verify_identity blocks for up to 8 seconds, so call it on a
// blocking thread and never while holding the session gate's lock.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "platform/https_client.h"

namespace varnoke {

// The two trusted host names, lower case, in the order "policy" lists them.
const std::array<std::string, 2>& official_identity_hosts();
constexpr std::array<int, 2> kOfficialIdentityPorts = {443, 8080};

bool is_official_identity_base(std::string_view base);
// "https://" host [":8080"], or "untrusted_identity_service".
Result<std::string> identity_origin(std::string_view base);
// The service's user object for the token, or an error code.
Result<json_value> verify_identity(const std::string& base, const std::string& token);
// The same, over the test transport (extra CA, connect-to); tests only.
Result<json_value> verify_identity_with(const std::string& base, const std::string& token,
                                        const transport_options& transport);

}  // namespace varnoke
