// Eight-bytes-at-a-time tests over JSON string content, shared by the reader,
// the writer and the compact-form check, and the reader's test of a UTF-8
// sequence. Internal to the common library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnoke::json_detail {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes among the eight that are below 0x20, '"' or '\\' (those a JSON
// string cannot hold as they are), as the high bit of each. The lowest set bit
// marks the first such byte (in memory order, the word loaded little-endian)
// exactly; a borrow may set bits above it without cause, never in a word
// without such a byte.
inline std::uint64_t escape_mask(std::uint64_t x) {
  const std::uint64_t below_space = (x - kEveryByte * 0x20) & ~x & kHighBits;
  const std::uint64_t q = x ^ (kEveryByte * '"');
  const std::uint64_t quote = (q - kEveryByte) & ~q & kHighBits;
  const std::uint64_t b = x ^ (kEveryByte * '\\');
  const std::uint64_t backslash = (b - kEveryByte) & ~b & kHighBits;
  return below_space | quote | backslash;
}

// The same, and the bytes of 0x80 and above (which the reader checks as UTF-8).
inline std::uint64_t escape_or_utf8_mask(std::uint64_t x) { return escape_mask(x) | (x & kHighBits); }

inline bool word_needs_escape(std::uint64_t x) { return escape_mask(x) != 0; }
inline bool word_needs_escape_or_utf8_check(std::uint64_t x) { return escape_or_utf8_mask(x) != 0; }

// The multi-byte UTF-8 sequence that starts at `s` (a byte of 0x80 and above),
// `left` bytes of text from there on, by the reader's rules: no overlong
// forms, no surrogates, nothing above U+10FFFF. Its length; 0 when it is not
// one; kUtf8Cut when the text ends inside a sequence valid so far.
inline constexpr std::size_t kUtf8Cut = static_cast<std::size_t>(-1);
inline std::size_t utf8_sequence(const unsigned char* s, std::size_t left) {
  const unsigned char c = s[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= left) return kUtf8Cut;
    if (s[i] < (i == 1 ? lo : 0x80) || s[i] > (i == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

}  // namespace varnoke::json_detail
