// The URL rules of collection: which texts are URLs at all, which hosts a
// source may reach, which queries look as if they carry a secret, and which
// host names and addresses count as public. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.h"

namespace varnoke {

// A URL text as the URL standard reads it. Our parser knows only http and
// https; any other scheme makes the text a URL of that other scheme.
struct url_text {
  enum class kind { http, other_scheme, invalid };
  kind what = kind::invalid;
  std::optional<url> parsed;  // for kind::http
};
url_text read_url_text(std::string_view text);

// The host equals one of the domains byte for byte.
bool domain_allowed(const std::vector<std::string>& domains, std::string_view host);

// Some key of the query, form-decoded and lower-cased, contains "key", "token",
// "secret", "auth" or "password". Values are not examined; no query passes.
bool query_has_secret_key(const std::optional<std::string>& query);

// A host name that may be a provider's: not an IP address, at least one dot,
// not ending in ".local", not "localhost".
bool is_public_domain_name(std::string_view host);

// A numeric IPv4 or IPv6 address in none of the special-purpose ranges that
// are not public: unspecified, loopback, private, link-local, carrier-grade
// NAT, IETF protocol assignments (192.0.0.0/24), reserved (240.0.0.0/4, the
// broadcast included), unique-local, multicast. An IPv6 address that carries
// an IPv4 address (IPv4-mapped, IPv4-translated, IPv4-compatible, NAT64,
// 6to4) is judged by that address. False for a text that is no address.
bool is_public_address(std::string_view numeric);

}  // namespace varnoke
