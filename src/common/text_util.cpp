// HTML escaping, UUIDs, UTF-8 validation and decoding, and the key-rule lower-casing.
#include "common/text_util.h"

#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

#include "common/json_scan.h"

namespace varnoke {

// Works in one pass over the input, so the "&" of an entity just written is not escaped again:
// "<&" becomes "&lt;&amp;".
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  // The high nibble of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, 10. The digit after the third hyphen is therefore 8, 9, a or b; the other 122 bits
  // stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = json_detail::utf8_sequence(s + i, n - i);
    // A zero length must end the loop here, since adding it to `i` would never advance.
    if (len == 0 || len == json_detail::kUtf8Cut) return false;
    i += len;
  }
  return true;
}

std::pair<char32_t, std::size_t> utf8_code_point_at(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  if (s[0] < 0x80) return {s[0], 1};
  const json_detail::utf8_lead_form form = json_detail::utf8_lead(s[0]);
  if (form.length == 0) return {kReplacementCharacter, 1};
  // The shift leaves the payload bits of the lead byte: five for length 2, four for 3, three for
  // 4. For E2 84 AA, 0xE2 gives 2, then 2 << 6 | 0x04 is 0x84, then 0x84 << 6 | 0x2A is U+212A.
  char32_t c = s[0] & (0x7F >> form.length);
  for (std::size_t i = 1; i < form.length; ++i) {
    // The bytes so far are the maximal subpart: the next one is not taken.
    if (i == left || !form.allows(i, s[i])) return {kReplacementCharacter, i};
    c = (c << 6) | (s[i] & 0x3F);
  }
  return {c, form.length};
}

// The output can differ in length from the input: the Kelvin sign shrinks from three bytes to one
// and U+0130 grows from two to three. Offsets found in the result therefore do not carry over to
// the original text.
std::string lower_for_key_rules(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130: "i" and U+0307, as Unicode lower-cases it
      out.append("i\xCC\x87");
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace varnoke
