// The strict and the ordinary JSON readers. One pass builds the value and, for
// the strict reader, refuses a repeated key at the moment its object would
// take it: the same first failure, at the same position, that a separate
// validation walk would find. Positions follow one rule: a failure names the
// count of bytes read up to and including the byte it concerns (a byte only
// looked at counts as read), from which the line and byte column are derived.
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/json_value.h"

namespace varnoke {

namespace {

// Entering a level with this many levels open fails: 127 nested levels are read.
constexpr int kMaxNestingLevels = 128;

constexpr const char kEofValue[] = "EOF while parsing a value";
constexpr const char kEofList[] = "EOF while parsing a list";
constexpr const char kEofObject[] = "EOF while parsing an object";
constexpr const char kEofString[] = "EOF while parsing a string";
constexpr const char kInvalidNumber[] = "invalid number";
constexpr const char kInvalidEscape[] = "invalid escape";
constexpr const char kLoneSurrogate[] = "lone leading surrogate in hex escape";
constexpr const char kEndOfHexEscape[] = "unexpected end of hex escape";
constexpr const char kControlCharacter[] =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char kInvalidUtf8[] = "stream did not contain valid UTF-8";

// Bytes that end a plain run inside a string: '"', '\\', controls and non-ASCII.
constexpr std::array<bool, 256> make_string_stop_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kStringStop = make_string_stop_table();

// True when any of the eight bytes is a stop byte (exact for the whole word).
inline bool word_has_stop(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  const std::uint64_t q = x ^ (kOnes * '"');
  const std::uint64_t quote = (q - kOnes) & ~q & kHigh;
  const std::uint64_t b = x ^ (kOnes * '\\');
  const std::uint64_t backslash = (b - kOnes) & ~b & kHigh;
  return (below_space | quote | backslash | (x & kHigh)) != 0;
}

inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char s[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 2);
  } else if (cp < 0x10000) {
    const char s[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 3);
  } else {
    const char s[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                       static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 4);
  }
}

template <bool Strict>
class reader {
 public:
  explicit reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<json_value> run() {
    json_value out;
    if (parse_value(out, 0)) {
      skip_blanks();
      if (p_ == end_) return out;
      fail_peek("trailing characters");
    }
    return fail(error_text());
  }

 private:
  // Failure bookkeeping: `error_end_` counts the bytes read through the position.
  bool fail_at(const char* message, const char* through) {
    error_ = message;
    error_end_ = static_cast<std::size_t>(through - begin_);
    return false;
  }
  // The byte at p_ was only looked at; at the end of the text the position is the end.
  bool fail_peek(const char* message) { return fail_at(message, p_ == end_ ? end_ : p_ + 1); }
  // Everything before p_ was read.
  bool fail_read(const char* message) { return fail_at(message, p_); }

  std::string error_text() const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < error_end_; ++i) {
      if (begin_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::string s = error_;
    s += " at line ";
    s += std::to_string(line);
    s += " column ";
    s += std::to_string(error_end_ - line_start);
    return s;
  }

  void skip_blanks() {
    while (p_ != end_ && is_blank(*p_)) ++p_;
  }

  bool parse_value(json_value& out, int open_levels) {
    skip_blanks();
    if (p_ == end_) return fail_peek(kEofValue);
    switch (*p_) {
      case 'n':
        ++p_;
        if (!parse_ident("ull")) return false;
        out = json_value();
        return true;
      case 't':
        ++p_;
        if (!parse_ident("rue")) return false;
        out = json_value(true);
        return true;
      case 'f':
        ++p_;
        if (!parse_ident("alse")) return false;
        out = json_value(false);
        return true;
      case '"': {
        ++p_;
        std::string s;
        if (!parse_string(s)) return false;
        out = json_value(std::move(s));
        return true;
      }
      case '[':
        if (open_levels + 1 >= kMaxNestingLevels) return fail_peek("recursion limit exceeded");
        return parse_array(out, open_levels + 1);
      case '{':
        if (open_levels + 1 >= kMaxNestingLevels) return fail_peek("recursion limit exceeded");
        return parse_object(out, open_levels + 1);
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
        return fail_peek("expected value");
    }
  }

  bool parse_ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
      if (p_ == end_) return fail_read(kEofValue);
      if (*p_++ != *rest) return fail_read("expected ident");
    }
    return true;
  }

  // Takes the next byte, or NUL without moving at the end of the text.
  char next_or_nul() { return p_ == end_ ? '\0' : *p_++; }

  bool parse_number(json_value& out) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    const char first = next_or_nul();
    if (first == '0') {
      if (p_ != end_ && is_digit(*p_)) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return fail_read(kInvalidNumber);
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      const char* digits = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == digits) return p_ == end_ ? fail_peek(kEofValue) : fail_peek(kInvalidNumber);
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!is_digit(next_or_nul())) return fail_read(kInvalidNumber);
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    out = json_value::number_from_text(std::string(start, p_));
    return true;
  }

  // Checks the multi-byte UTF-8 sequence that starts at p_ and steps over it.
  bool step_utf8() {
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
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
      return fail_at(kInvalidUtf8, p_ + 1);
    }
    for (std::size_t i = 1; i < len; ++i) {
      if (i >= left) return fail_at(kEofString, end_);
      const unsigned char lo_i = i == 1 ? lo : 0x80, hi_i = i == 1 ? hi : 0xBF;
      if (s[i] < lo_i || s[i] > hi_i) return fail_at(kInvalidUtf8, p_ + 1);
    }
    p_ += len;
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return fail_at(kEofString, end_);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_value(p_[i]);
      if (d < 0) return fail_at(kInvalidEscape, p_ + i + 1);
      n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    out = n;
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t n;
    if (!read_hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_read(kLoneSurrogate);
    if (n >= 0xD800 && n <= 0xDBFF) {
      if (p_ == end_) return fail_read(kEofString);
      if (*p_++ != '\\') return fail_read(kEndOfHexEscape);
      if (p_ == end_) return fail_read(kEofString);
      if (*p_++ != 'u') return fail_read(kEndOfHexEscape);
      std::uint32_t n2;
      if (!read_hex4(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_read(kLoneSurrogate);
      n = 0x10000 + (((n - 0xD800) << 10) | (n2 - 0xDC00));
    }
    append_utf8(out, n);
    return true;
  }

  // p_ is just past the opening quotation mark.
  bool parse_string(std::string& out) {
    const char* run = p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (word_has_stop(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return fail_read(kEofString);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        if (!step_utf8()) return false;
        continue;
      }
      if (c < 0x20) return fail_at(kControlCharacter, p_ + 1);
      // A backslash escape.
      out.append(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (p_ == end_) return fail_read(kEofString);
      switch (*p_++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default:
          return fail_read(kInvalidEscape);
      }
      run = p_;
    }
  }

  // Elements are gathered on one stack shared by all arrays of the document and
  // moved into a vector of the exact size when the array ends: one allocation
  // per array instead of one per growth step.
  bool parse_array(json_value& out, int open_levels) {
    ++p_;
    skip_blanks();
    if (p_ == end_) return fail_peek(kEofList);
    if (*p_ == ']') {
      ++p_;
      out = json_value::array();
      return true;
    }
    const std::size_t base = stack_.size();
    for (;;) {
      // Parsed aside first: nested arrays grow the stack and may move it.
      json_value item;
      if (!parse_value(item, open_levels)) return false;
      stack_.push_back(std::move(item));
      skip_blanks();
      if (p_ == end_) return fail_peek(kEofList);
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_peek("expected `,` or `]`");
      ++p_;
      skip_blanks();
      if (p_ == end_) return fail_peek(kEofValue);
      if (*p_ == ']') return fail_peek("trailing comma");
    }
    const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base);
    out = json_value(json_array(std::make_move_iterator(first), std::make_move_iterator(stack_.end())));
    stack_.erase(first, stack_.end());
    return true;
  }

  bool parse_object(json_value& out, int open_levels) {
    ++p_;
    out = json_value::object();
    json_object& members = out.as_object();
    skip_blanks();
    if (p_ == end_) return fail_peek(kEofObject);
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (*p_ != '"') return fail_peek("key must be a string");
      ++p_;
      std::string key;
      if (!parse_string(key)) return false;
      // Blanks after the key are read before the repeat is noticed, so a
      // repeated key is reported at the last of them.
      skip_blanks();
      const std::size_t before = members.size();
      // Members usually arrive in order; the end hint makes those inserts cheap.
      auto it = members.emplace_hint(members.end(), std::move(key), json_value());
      if (members.size() == before) {
        if constexpr (Strict) return fail_read("duplicate_json_key");
      }
      if (p_ == end_) return fail_peek(kEofObject);
      if (*p_ != ':') return fail_peek("expected `:`");
      ++p_;
      if (!parse_value(it->second, open_levels)) return false;
      skip_blanks();
      if (p_ == end_) return fail_peek(kEofObject);
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail_peek("expected `,` or `}`");
      ++p_;
      skip_blanks();
      if (p_ == end_) return fail_peek(kEofValue);
      if (*p_ == '}') return fail_peek("trailing comma");
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<json_value> stack_;
  const char* error_ = "";
  std::size_t error_end_ = 0;
};

}  // namespace

Result<json_value> parse_strict_json(std::string_view text) { return reader<true>(text).run(); }

Result<json_value> parse_json(std::string_view text) { return reader<false>(text).run(); }

}  // namespace varnoke
