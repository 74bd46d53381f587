// Eight-bytes-at-a-time tests over JSON string content, shared by the reader
// and the writer. Internal to the JSON model.
#pragma once

#include <cstdint>

namespace varnoke::json_detail {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// True when one of the eight bytes is below 0x20, '"' or '\\': the bytes a
// JSON string cannot hold as they are. Exact for the word as a whole (a
// borrow may mark more bytes, never a word without such a byte).
inline bool word_needs_escape(std::uint64_t x) {
  const std::uint64_t below_space = (x - kEveryByte * 0x20) & ~x & kHighBits;
  const std::uint64_t q = x ^ (kEveryByte * '"');
  const std::uint64_t quote = (q - kEveryByte) & ~q & kHighBits;
  const std::uint64_t b = x ^ (kEveryByte * '\\');
  const std::uint64_t backslash = (b - kEveryByte) & ~b & kHighBits;
  return (below_space | quote | backslash) != 0;
}

// The same, or a byte of 0x80 and above (which the reader checks as UTF-8).
inline bool word_needs_escape_or_utf8_check(std::uint64_t x) {
  return word_needs_escape(x) || (x & kHighBits) != 0;
}

// The same as a mask: the high bit of the first such byte (in memory order,
// the word loaded little-endian) is its lowest set bit, exactly; bits above it
// may be set without cause.
inline std::uint64_t escape_or_utf8_mask(std::uint64_t x) {
  const std::uint64_t below_space = (x - kEveryByte * 0x20) & ~x & kHighBits;
  const std::uint64_t q = x ^ (kEveryByte * '"');
  const std::uint64_t quote = (q - kEveryByte) & ~q & kHighBits;
  const std::uint64_t b = x ^ (kEveryByte * '\\');
  const std::uint64_t backslash = (b - kEveryByte) & ~b & kHighBits;
  return below_space | quote | backslash | (x & kHighBits);
}

}  // namespace varnoke::json_detail
