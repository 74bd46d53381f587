// The check that a text is already in the compact writer's form: one pass,
// no value built. It walks the text with an explicit stack of open
// containers and accepts exactly what the ordinary reader reads and the
// compact writer gives back unchanged: the reader's grammar without blanks,
// its UTF-8 rules and nesting limit, the writer's escapes (the two-letter
// ones and lower-case "\u00xx" for the other control characters, nothing
// else escaped), and keys strictly ascending in byte order within each
// object (a repeated key would not survive the reader, which keeps the last).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_scan.h"
#include "common/json_value.h"

namespace varnoke {

namespace {

// The reader fails on entering a level while this many are open.
constexpr int kMaxOpenLevels = 127;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
inline int lower_hex_value(char c) { return is_digit(c) ? c - '0' : c - 'a' + 10; }

class compact_check {
 public:
  explicit compact_check(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run() {
    next state = next::value;
    for (;;) {
      switch (state) {
        case next::value:
          if (!value(state)) return false;
          break;
        case next::key:
          if (!key()) return false;
          state = next::value;
          break;
        case next::after: {
          if (depth_ == 0) return p_ == end_;
          if (p_ == end_) return false;
          const bool object = levels_[depth_ - 1].object;
          const char c = *p_++;
          if (c == ',') {
            state = object ? next::key : next::value;
          } else if (c != (object ? '}' : ']')) {
            return false;
          } else {
            --depth_;
          }
          break;
        }
      }
    }
  }

 private:
  enum class next { value, key, after };
  struct level {
    bool object;
    bool has_key;           // a key was read in this object
    std::string_view last;  // that key, decoded
  };

  // One value, or the opening of a container (the state then says what follows).
  bool value(next& state) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        state = next::after;
        return string_body(nullptr);
      case '{':
      case '[': {
        if (depth_ == kMaxOpenLevels) return false;
        const bool object = *p_++ == '{';
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          state = next::after;
          return true;
        }
        levels_[depth_++] = level{object, false, {}};
        state = object ? next::key : next::value;
        return true;
      }
      case 't':
        state = next::after;
        return word("true");
      case 'f':
        state = next::after;
        return word("false");
      case 'n':
        state = next::after;
        return word("null");
      default:
        state = next::after;
        return number();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      ++p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    return true;
  }

  // A member name, its colon, and the order against the object's previous name.
  bool key() {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    bool escaped = false;
    if (!string_body(&escaped)) return false;
    level& l = levels_[depth_ - 1];
    std::string_view name(start, static_cast<std::size_t>(p_ - 1 - start));
    if (escaped) {
      // Rare: names are compared as the reader decodes them.
      decoded_.clear();
      decode(name, decoded_);
      if (l.has_key && compare_text(l.last, decoded_) >= 0) return false;
      // Made whole at once: the names of outer levels must not move.
      if (names_.empty()) names_.resize(kMaxOpenLevels);
      names_[static_cast<std::size_t>(depth_ - 1)].swap(decoded_);
      name = names_[static_cast<std::size_t>(depth_ - 1)];
    } else if (l.has_key && compare_text(l.last, name) >= 0) {
      return false;
    }
    l.last = name;
    l.has_key = true;
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // After the opening quotation mark, through the closing one.
  bool string_body(bool* escaped) {
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t mask = json_detail::escape_or_utf8_mask(w);
        if (mask != 0) {
          p_ += __builtin_ctzll(mask) / 8;
          break;
        }
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
        if (escaped != nullptr) *escaped = true;
      } else if (c >= 0x80) {
        if (!utf8_sequence()) return false;
      } else {
        ++p_;
      }
    }
  }

  // One escape as the writer makes it: a two-letter one, or "\u00xx" in
  // lower-case hex for a control character that has no two-letter escape.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1') || !is_lower_hex(p_[5])) {
          return false;
        }
        const int code = (p_[4] - '0') * 16 + lower_hex_value(p_[5]);
        if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  // A multi-byte sequence by the reader's rules.
  bool utf8_sequence() {
    const std::size_t len = json_detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                                       static_cast<std::size_t>(end_ - p_));
    if (len == 0 || len == json_detail::kUtf8Cut) return false;
    p_ += len;
    return true;
  }

  // The name with the writer's escapes undone (they were checked already).
  static void decode(std::string_view name, std::string& out) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] != '\\') {
        out.push_back(name[i]);
        continue;
      }
      const char e = name[++i];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          out.push_back(static_cast<char>((name[i + 3] - '0') * 16 + lower_hex_value(name[i + 4])));
          i += 4;
          break;
        default: out.push_back(e); break;  // '"' or '\\'
      }
    }
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  level levels_[kMaxOpenLevels];
  std::string decoded_;
  std::vector<std::string> names_;  // decoded names that held escapes, by level
};

}  // namespace

bool is_compact_json(std::string_view text) { return compact_check(text).run(); }

}  // namespace varnoke
