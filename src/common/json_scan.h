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

// The UTF-8 sequences that a byte of 0x80 and above starts: their length (0
// when it starts none) and the bounds of their second byte, which leave out
// overlong forms, surrogates and values above U+10FFFF; every later byte is a
// continuation byte, 0x80 to 0xBF.
struct utf8_lead_form {
  std::size_t length = 0;
  unsigned char second_lo = 0x80, second_hi = 0xBF;

  // Whether `b` may stand at place `i` (1 to length - 1) of such a sequence.
  constexpr bool allows(std::size_t i, unsigned char b) const {
    return i == 1 ? b >= second_lo && b <= second_hi : b >= 0x80 && b <= 0xBF;
  }
};

constexpr utf8_lead_form utf8_lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  return {};
}

// The multi-byte UTF-8 sequence that starts at `s` (a byte of 0x80 and above),
// `left` bytes of text from there on, by the reader's rules (utf8_lead). Its
// length; 0 when it is not one; kUtf8Cut when the text ends inside a sequence
// valid so far.
inline constexpr std::size_t kUtf8Cut = static_cast<std::size_t>(-1);
inline std::size_t utf8_sequence(const unsigned char* s, std::size_t left) {
  const utf8_lead_form form = utf8_lead(s[0]);
  if (form.length == 0) return 0;
  for (std::size_t i = 1; i < form.length; ++i) {
    if (i >= left) return kUtf8Cut;
    if (!form.allows(i, s[i])) return 0;
  }
  return form.length;
}

}  // namespace varnoke::json_detail
