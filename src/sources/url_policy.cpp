#include "sources/url_policy.h"

#include <arpa/inet.h>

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

struct v4_range {
  std::uint32_t base;
  int prefix_bits;
};

// Unspecified ("this network"), loopback, private, link-local, carrier-grade NAT, multicast.
constexpr std::array<v4_range, 8> kNonPublicV4 = {{{0x00000000, 8},
                                                   {0x7F000000, 8},
                                                   {0x0A000000, 8},
                                                   {0xAC100000, 12},
                                                   {0xC0A80000, 16},
                                                   {0xA9FE0000, 16},
                                                   {0x64400000, 10},
                                                   {0xE0000000, 4}}};

bool is_public_v4(const std::array<std::uint8_t, 4>& a) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  for (const auto& r : kNonPublicV4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.prefix_bits);
    if ((v & mask) == r.base) return false;
  }
  return true;
}

bool is_public_v6(const std::array<std::uint8_t, 16>& a) {
  bool zero_prefix = true;  // the first 80 bits
  for (int i = 0; i < 10; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (zero_prefix && a[10] == 0xFF && a[11] == 0xFF) return is_public_v4({a[12], a[13], a[14], a[15]});  // ::ffff:v4
  bool all_zero = zero_prefix && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0;
  if (all_zero && (a[15] == 0 || a[15] == 1)) return false;  // unspecified, loopback
  if ((a[0] & 0xFE) == 0xFC) return false;                   // unique-local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;   // link-local fe80::/10
  if (a[0] == 0xFF) return false;                            // multicast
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
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return is_public_v4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return is_public_v6(v6);
  return false;
}

}  // namespace varnoke
