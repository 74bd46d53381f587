// Small text helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace varnoke {

// Replaces & first, then <, >, " and ' by &amp; &lt; &gt; &quot; &#39;.
std::string escape_html(std::string_view text);

// A lowercase hyphenated UUID version 4 from the system's cryptographic random source.
std::string uuid_v4();

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The value of an ASCII hex digit of either case, or -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// U+FFFD REPLACEMENT CHARACTER, which stands for bytes that are not UTF-8.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the UTF-8 sequence at `at` (before the text's end) and
// the number of bytes it takes, by the rules of is_valid_utf8. Bytes that are
// not well-formed read as kReplacementCharacter, once for each maximal
// subpart (the longest start of a well-formed sequence there, else one byte),
// as Unicode recommends and the WHATWG decoder does: a byte that cannot
// continue the sequence is never taken with it ("\xC2" "A" reads as U+FFFD,
// then "A"; an encoded surrogate as three U+FFFD).
std::pair<char32_t, std::size_t> utf8_code_point_at(std::string_view text, std::size_t at);

// ASCII lower-casing, with U+212A KELVIN SIGN mapped to "k" and U+0130 to "i"
// plus U+0307 (the only non-ASCII characters whose lower case holds an ASCII
// letter), so substring needles of ASCII letters match as under full Unicode
// lower-casing. Other bytes are kept.
std::string lower_for_key_rules(std::string_view text);

}  // namespace varnoke
