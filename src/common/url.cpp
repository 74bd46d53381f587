/*
 * Parses absolute http and https URLs into normalised `url` values and joins such values back into
 * text. parse_url cleans the input, then moves one index forward through scheme, authority, path,
 * query and fragment. It hands the host to parse_host, which yields a bracketed IPv6 address, a
 * dotted IPv4 address or an ASCII domain. Fields are percent-encoded while parsing, so origin and
 * href only concatenate them. A part that breaks the rules makes the whole parse return nullopt,
 * and no state is shared between calls.
 */
#include "common/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstring>
#include <vector>

#include "common/text_util.h"

namespace varnoke {

namespace {

// These helpers know ASCII only and ignore the locale, unlike their <cctype> counterparts; bytes
// of non-ASCII characters fail each test.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return hex_digit_value(c) >= 0; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets, by byte. Every byte of a non-ASCII character is above
// U+007E and so in every set; the sets differ only in ASCII.
enum class encode_set { fragment, special_query, path, userinfo };

bool in_set(unsigned char b, encode_set set) {
  // Besides covering control and non-ASCII bytes, this return keeps a zero byte away from strchr,
  // which would match it with the string's terminator.
  if (b < 0x20 || b > 0x7E) return true;
  const char c = static_cast<char>(b);
  switch (set) {
    case encode_set::fragment:
      return std::strchr(" \"<>`", c) != nullptr;
    case encode_set::special_query:
      return std::strchr(" \"#<>'", c) != nullptr;
    case encode_set::path:
      return std::strchr(" \"#<>?`{}", c) != nullptr;
    case encode_set::userinfo:
      return std::strchr(" \"#<>?`{}/:;=@[\\]^|", c) != nullptr;
  }
  return true;
}

// "%" is in none of the sets, so an escape already in the input passes through: "%20" stays "%20"
// and does not become "%2520".
void append_encoded(std::string& out, unsigned char b, encode_set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(b, set)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

}  // namespace

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it is kept as it is. Decoding happens once: "%2541" gives
    // "%41", not "A".
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

namespace {

// ---- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A lone "0" stays decimal. "010" is octal 8, and "08" fails because 8 is no octal digit.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" arrives here empty, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_ascii_hex(c)) d = hex_digit_value(c);
    else if (radix == 10 && is_ascii_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    // The cap stops long digit strings from overflowing while staying above the largest limit
    // parse_ipv4 allows, 2^32, so the number is still refused there.
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate: already too big
  }
  return v;
}

// Returns at least one part, an empty one for empty input, so callers may use back() at once.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// qualifies.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Catches all-digit labels that are not valid numbers, such as "09": the host then goes to
  // parse_ipv4 and fails instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// ---- IPv6 -------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // The piece index just after the zero that "::" stands for, or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end give a zero byte, which is no digit, colon or dot, so the lookahead below
  // needs no bounds checks.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" takes up one piece by itself, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // go back and read them again. The address fills two pieces, hence at most six before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2",
    // `compress` is 2 and `piece` is 3, so one swap takes the 2 from index 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting `best_len` at 1 leaves a lone zero piece uncompressed, and the strict comparison
    // keeps the earlier of two equal runs.
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // After an earlier piece one colon is already written, so a second completes the "::". At
      // the start both are needed.
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // The body runs at least once, so a zero piece outside the run is written "0"; leading zeros
    // never appear.
    do { piece.insert(piece.begin(), kHex[v & 15]); v >>= 4; } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- Domains ----------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char b) {
  // The first test also takes the zero byte, which strchr would find at the end of its string.
  if (b <= 0x20 || b == 0x7F) return true;
  return std::strchr("#%/:<>?@[\\]^|", static_cast<char>(b)) != nullptr;
}

// UTS 46 ToASCII with the URL standard's flags: nontransitional, CheckBidi and
// CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info,
                                     &status);
  // The first buffer is a guess. On overflow `n` is the length needed, and the status must be
  // reset because ICU calls do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(n), '\0');
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports these length and hyphen errors in any case; masking them is what switches those
  // checks off.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // Characters that the mapping drops, such as soft hyphens, can leave nothing of a domain that
  // was not empty.
  if (out.empty()) return std::nullopt;
  return out;
}

// The order matters: decoding and mapping can both produce characters that change the host's
// meaning, so the checks run on their result. "a%2Fb" decodes to "a/b" and is refused, and
// full-width digits are ASCII before the IPv4 test sees them.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char b : *ascii)
    if (is_forbidden_domain_byte(b)) return std::nullopt;
  // A host ending in a number is an IPv4 address or an error; it never falls back to being a
  // domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Both dot tests also accept the escaped forms, since path encoding leaves "%2e" as it stands and
// it would otherwise slip past dot resolution.
bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lower;
  for (char c : s) lower.push_back(ascii_lower(c));
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_c0_or_space(unsigned char b) { return b <= 0x20; }

}  // namespace

// parse_url stores no port when it equals the scheme's default, so an empty `port` means 443 or
// 80.
std::uint16_t url::port_or_default() const {
  if (port) return *port;
  return scheme == "https" ? 443 : 80;
}

std::string url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<url> parse_url(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  // Leading and trailing C0 controls and spaces are stripped; tabs and newlines
  // anywhere are removed.
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  // The views taken below point into this string, so it must not change once it is filled.
  std::string in;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in.push_back(c);

  url u;
  std::size_t p = 0;
  // Scheme.
  if (in.empty() || !is_ascii_alpha(in[0])) return std::nullopt;
  while (p < in.size() && (is_ascii_alpha(in[p]) || is_ascii_digit(in[p]) || in[p] == '+' ||
                           in[p] == '-' || in[p] == '.'))
    u.scheme.push_back(ascii_lower(in[p++]));
  if (p >= in.size() || in[p] != ':') return std::nullopt;
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  ++p;
  // Any run of slashes and backslashes before the authority is skipped.
  while (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;

  auto is_authority_end = [](char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; };
  std::size_t end = p;
  while (end < in.size() && !is_authority_end(in[end])) ++end;
  std::string_view authority = std::string_view(in).substr(p, end - p);
  p = end;

  // User info: everything before the last "@"; an "@" inside it is data.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    bool in_password = false;
    for (char c : info) {
      // Only the first colon separates name from password; later ones are encoded as data. In
      // "a@b@host" the name becomes "a%40b".
      if (c == ':' && !in_password) { in_password = true; continue; }
      append_encoded(in_password ? u.password : u.username, static_cast<unsigned char>(c),
                     encode_set::userinfo);
    }
    if (authority.empty()) return std::nullopt;
  }
  // Host and port: the first ":" outside brackets starts the port.
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" the port starts at the last
  // one.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) { colon = i; break; }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  u.host = std::move(*host);
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // A colon with nothing after it is accepted and means no explicit port.
    if (!port_text.empty()) {
      std::uint32_t v = 0;
      for (char c : port_text) {
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so a long port cannot overflow `v`, while leading zeros are
        // still allowed.
        if (v > 65535) return std::nullopt;
      }
      if (v != (u.scheme == "https" ? 443u : 80u)) u.port = static_cast<std::uint16_t>(v);
    }
  }

  // Path: "/" and "\" both separate segments; "." and ".." are resolved.
  std::vector<std::string> segments;
  if (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;
  for (;;) {
    std::string buffer;
    while (p < in.size() && in[p] != '/' && in[p] != '\\' && in[p] != '?' && in[p] != '#')
      append_encoded(buffer, static_cast<unsigned char>(in[p++]), encode_set::path);
    const bool slash = p < in.size() && (in[p] == '/' || in[p] == '\\');
    if (is_double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/". At the root there is nothing to pop, so "/.." is just "/".
      if (!slash) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (!slash) segments.emplace_back();
    } else {
      segments.push_back(std::move(buffer));
    }
    if (!slash) break;
    ++p;
  }
  for (const auto& s : segments) u.path += "/" + s;

  if (p < in.size() && in[p] == '?') {
    ++p;
    u.query.emplace();
    // Only "#" ends the query; a further "?" is kept as data.
    while (p < in.size() && in[p] != '#')
      append_encoded(*u.query, static_cast<unsigned char>(in[p++]), encode_set::special_query);
  }
  if (p < in.size() && in[p] == '#') {
    ++p;
    u.fragment.emplace();
    while (p < in.size()) append_encoded(*u.fragment, static_cast<unsigned char>(in[p++]), encode_set::fragment);
  }
  return u;
}

}  // namespace varnoke
