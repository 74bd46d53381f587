#include "sources/url_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/text_util.h"

namespace varnoke {
namespace {

constexpr std::array<std::string_view, 5> kSecretQueryWords = {"key", "token", "secret", "auth", "password"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme the URL standard would read, lower-cased; none when the text
// does not start with one (after its leading C0 controls and blanks).
std::optional<std::string> leading_scheme(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= 0x20) ++at;
  std::string scheme;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\t' || c == '\n' || c == '\r') continue;  // the standard drops these anywhere
    if (c == ':') break;
    const bool ok = scheme.empty() ? is_alpha(c) : is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (at >= text.size() || scheme.empty()) return std::nullopt;
  return scheme;
}

using address_bytes = std::array<std::uint8_t, 16>;  // IPv6, or IPv4 written IPv4-mapped

// Where a range carries an IPv4 address: the offsets of its four bytes.
using v4_placement = std::array<std::uint8_t, 4>;
constexpr v4_placement kLast32Bits = {12, 13, 14, 15};

struct special_range {
  address_bytes prefix;
  int prefix_bits;
  // None (0): the range is not public. Otherwise the address is judged by
  // the IPv4 address it carries; a translator prefix whose length is the
  // operator's choice lists every placement that length allows, and each of
  // them must be public.
  std::array<v4_placement, 4> carried;
  int carried_count;
};

constexpr special_range ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int bits) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, 96 + bits, {}, 0};
}

// The special-purpose ranges, on 128-bit addresses. They do not overlap; an
// address in none of them is public. An IPv4-mapped address is the IPv4
// address itself, so only the IPv4 rows can hold it.
constexpr std::array<special_range, 18> kSpecialRanges = {{
    ipv4(0, 0, 0, 0, 8),      // "this network", with the unspecified address
    ipv4(10, 0, 0, 0, 8),     // private
    ipv4(100, 64, 0, 0, 10),  // carrier-grade NAT
    ipv4(127, 0, 0, 0, 8),    // loopback
    ipv4(169, 254, 0, 0, 16), // link-local
    ipv4(172, 16, 0, 0, 12),  // private
    ipv4(192, 0, 0, 0, 24),   // IETF protocol assignments
    ipv4(192, 168, 0, 0, 16), // private
    ipv4(224, 0, 0, 0, 4),    // multicast
    ipv4(240, 0, 0, 0, 4),    // reserved, with the broadcast 255.255.255.255
    // IPv4-compatible ::/96, which holds the unspecified :: and the loopback ::1
    {{}, 96, {kLast32Bits}, 1},
    // IPv4-translated ::ffff:0:0:0/96
    {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96, {kLast32Bits}, 1},
    // NAT64, the well-known prefix 64:ff9b::/96
    {{0x00, 0x64, 0xFF, 0x9B}, 96, {kLast32Bits}, 1},
    // NAT64 for local use 64:ff9b:1::/48, under a /48, /56, /64 or /96 prefix
    {{0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48, {{{6, 7, 9, 10}, {7, 9, 10, 11}, {9, 10, 11, 12}, kLast32Bits}}, 4},
    // 6to4 2002::/16
    {{0x20, 0x02}, 16, {{{2, 3, 4, 5}}}, 1},
    {{0xFC}, 7, {}, 0},         // unique-local
    {{0xFE, 0x80}, 10, {}, 0},  // link-local
    {{0xFF}, 8, {}, 0},         // multicast
}};

bool in_range(const address_bytes& a, const special_range& r) {
  for (int bit = 0; bit < r.prefix_bits; bit += 8) {
    const int bits = std::min(8, r.prefix_bits - bit);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((a[bit / 8] & mask) != (r.prefix[bit / 8] & mask)) return false;
  }
  return true;
}

address_bytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

bool is_public(const address_bytes& a) {
  for (const auto& r : kSpecialRanges) {
    if (!in_range(a, r)) continue;
    if (r.carried_count == 0) return false;
    for (int i = 0; i < r.carried_count; ++i) {
      const v4_placement& at = r.carried[static_cast<std::size_t>(i)];
      if (!is_public(mapped(a[at[0]], a[at[1]], a[at[2]], a[at[3]]))) return false;
    }
    return true;
  }
  return true;
}

}  // namespace

url_text read_url_text(std::string_view text) {
  auto scheme = leading_scheme(text);
  if (!scheme) return {};
  if (*scheme != "http" && *scheme != "https") return {url_text::kind::other_scheme, std::nullopt};
  auto parsed = parse_url(text);
  if (!parsed) return {};
  return {url_text::kind::http, std::move(parsed)};
}

bool domain_allowed(const std::vector<std::string>& domains, std::string_view host) {
  for (const auto& d : domains)
    if (d == host) return true;
  return false;
}

bool query_has_secret_key(const std::optional<std::string>& query) {
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    std::string key(pair.substr(0, pair.find('=')));
    for (char& c : key)
      if (c == '+') c = ' ';
    const std::string lowered = lower_for_key_rules(percent_decode(key));
    for (std::string_view word : kSecretQueryWords)
      if (lowered.find(word) != std::string::npos) return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

bool is_public_domain_name(std::string_view host) {
  if (host.empty() || host.front() == '[') return false;  // IPv6 is written in brackets
  in_addr v4{};
  if (inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1) return false;
  if (host.find('.') == std::string_view::npos) return false;
  if (host.ends_with(".local") || host == "localhost") return false;
  return true;
}

bool is_public_address(std::string_view numeric) {
  const std::string text(numeric);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return is_public(mapped(v4[0], v4[1], v4[2], v4[3]));
  address_bytes v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return is_public(v6);
  return false;
}

}  // namespace varnoke
