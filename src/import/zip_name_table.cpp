#include "import/zip_name_table.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace varnoke::zip_names {
namespace {

// libzip's hash of a name: 5381, then for each byte times 33 plus the byte,
// modulo 2^32. Its table is filled to at most three quarters: it has the
// smallest power of two of buckets that is at least the entry count / 0.75
// (rounded down), reserved before the names go in, so it never grows meanwhile.
constexpr std::uint32_t kHashStart = 5381;
constexpr std::uint32_t kHashFactor = 33;
constexpr std::uint64_t kMaxFillNumerator = 3, kMaxFillDenominator = 4;
// Starting a comparison of two names costs about three chain visits, and one
// visit about as much as comparing 64 bytes (measured: 2 to 3 visits, 40 to
// 175 bytes).
constexpr std::uint64_t kVisitsPerComparison = 3;
constexpr std::uint64_t kBytesPerVisit = 64;
constexpr std::size_t kUnicodePathHeaderBytes = 5;  // version, CRC-32 of the name
constexpr std::uint32_t kNoSlot = UINT32_MAX;

// CP437 as screens show it, control bytes as their glyphs: bytes 1 to 31,
// then 127 to 255. Bytes 32 to 126 are ASCII; no NUL reaches a conversion.
constexpr std::string_view kCp437Low = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr std::string_view kCp437High =
    "⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

std::size_t utf8_length(unsigned char lead) {
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return lead < 0x80 ? 1 : 0;
}

// The UTF-8 of each byte that CP437 does not share with ASCII.
const std::array<std::string_view, 256>& cp437_glyphs() {
  static const std::array<std::string_view, 256> glyphs = [] {
    std::array<std::string_view, 256> g{};
    auto fill = [&g](std::string_view text, std::size_t byte) {
      for (std::size_t at = 0; at < text.size(); ++byte) {
        const std::size_t len = utf8_length(static_cast<unsigned char>(text[at]));
        g[byte] = text.substr(at, len);
        at += len;
      }
    };
    fill(kCp437Low, 1);
    fill(kCp437High, 127);
    return g;
  }();
  return glyphs;
}

// libzip reads a name as UTF-8 when each byte is printable ASCII, a tab, CR
// or LF, or leads as many continuation bytes as it announces (nothing more
// is checked); otherwise as CP437.
bool reads_as_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r') continue;
    const std::size_t len = utf8_length(c);
    if (len < 2 || len > s.size() - i) return false;
    for (std::size_t j = 1; j < len; ++j) {
      if ((static_cast<unsigned char>(s[i + j]) & 0xc0) != 0x80) return false;
    }
    i += len - 1;
  }
  return true;
}

std::string from_cp437(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += cp437_glyphs()[byte];
    }
  }
  return out;
}

std::uint32_t crc32_of(std::string_view s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::uint32_t le32(std::string_view b) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

std::uint32_t hash_of(std::string_view name) {
  std::uint32_t h = kHashStart;
  for (const char c : name) h = h * kHashFactor + static_cast<unsigned char>(c);
  return h;
}

}  // namespace

std::string table_name(const central_name& entry) {
  std::string name(entry.raw);
  std::replace(name.begin(), name.end(), '\0', ' ');
  if (entry.unicode_path) {
    const std::string_view field = *entry.unicode_path;
    if (field.size() > kUnicodePathHeaderBytes && field[0] == 1 && le32(field.substr(1)) == crc32_of(name)) {
      const std::string_view text = field.substr(kUnicodePathHeaderBytes);
      if (reads_as_utf8(text)) return std::string(text);
    }
  }
  return entry.utf8 || reads_as_utf8(name) ? name : from_cp437(name);
}

std::uint64_t name_table_visits(const std::vector<central_name>& names, std::uint64_t cap) {
  struct slot {
    std::string name;
    std::uint32_t hash = 0, next = kNoSlot;
  };
  std::vector<slot> slots;
  slots.reserve(names.size());
  for (const central_name& n : names) {
    std::string name = table_name(n);
    const std::uint32_t hash = hash_of(name);
    slots.push_back({std::move(name), hash});
  }
  const std::uint64_t wanted = slots.size() * kMaxFillDenominator / kMaxFillNumerator;
  std::uint64_t buckets = 1;
  while (buckets < wanted) buckets <<= 1;
  std::vector<std::uint32_t> heads(buckets, kNoSlot);

  std::uint64_t visits = 0;
  for (std::uint32_t i = 0; i < slots.size() && visits <= cap; ++i) {
    slot& s = slots[i];
    std::uint32_t& head = heads[s.hash & (buckets - 1)];
    std::uint64_t cost = 0;
    std::uint32_t at = head;
    for (; at != kNoSlot; at = slots[at].next) {
      const slot& other = slots[at];
      ++cost;
      if (other.hash != s.hash) continue;
      cost += kVisitsPerComparison + (std::min(s.name.size(), other.name.size()) + 1) / kBytesPerVisit;
      if (other.name == s.name) break;  // a repeated name is not added again
    }
    if (at == kNoSlot) {
      s.next = head;
      head = i;
    }
    const std::uint64_t own = 1 + kVisitsPerComparison + (s.name.size() + 1) / kBytesPerVisit;
    if (cost > own) visits += cost - own;
  }
  return visits;
}

}  // namespace varnoke::zip_names
