// URL parsing and serialization by the WHATWG URL rules, for the special schemes
// "http" and "https" only (the program never handles another kind of URL):
// lower-cased scheme and domain, IDNA, percent-decoded hosts, IPv4 and IPv6
// hosts in canonical form, default ports dropped, dot segments resolved.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

struct url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::string host;      // serialized: domain, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;      // serialized, always begins with "/"
  std::optional<std::string> query;     // without "?"; a bare "?" is ""
  std::optional<std::string> fragment;  // without "#"; a bare "#" is ""

  std::string href() const;
  // The ASCII serialization of the origin: scheme "://" host [":" port].
  std::string origin() const;
  // The port, or the scheme's default.
  std::uint16_t port_or_default() const;
};

// An absolute http(s) URL, or none when the text is not one (another scheme, a
// relative reference, an invalid host or port, invalid UTF-8).
std::optional<url> parse_url(std::string_view input);

// Percent-decoding of the URL standard: each "%" followed by two hexadecimal
// digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace varnoke
