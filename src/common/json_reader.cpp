// The strict and the ordinary JSON readers. One pass builds the value.
// Elements and members gather on two stacks shared by the whole document and
// move into one exact-size block when their array or object ends. An object
// whose keys arrive in ascending order (the common case, and always so for
// our own compact texts) is checked for a repeated key by comparing each key
// with the one before; any other object is sorted when it ends and neighbours
// are compared. For the strict reader a repeated key fails at the position of
// its second occurrence, and every failure first looks for such a repeat in
// the objects still open: so the reported failure is the first in reading
// order, as a separate validation walk would find it. Positions follow one
// rule: a failure names the count of bytes read up to and including the byte
// it concerns (a byte only looked at counts as read), from which the line and
// byte column are derived.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/json_scan.h"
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

// A stack of values that are moved by copying their bytes (see json_value.h).
template <class T>
class relocating_stack {
 public:
  relocating_stack() = default;
  relocating_stack(const relocating_stack&) = delete;
  relocating_stack& operator=(const relocating_stack&) = delete;
  ~relocating_stack() {
    destroy_from(0);
    std::free(data_);
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  T* at(std::size_t i) { return data_ + i; }
  T& emplace(T&& v) {
    if (size_ == capacity_) grow();
    T* slot = data_ + size_;
    ::new (static_cast<void*>(slot)) T(std::move(v));
    ++size_;
    return *slot;
  }
  // Builds an aggregate element in place.
  template <class... A>
  T& emplace_new(A&&... parts) {
    if (size_ == capacity_) grow();
    T* slot = data_ + size_;
    ::new (static_cast<void*>(slot)) T{std::forward<A>(parts)...};
    ++size_;
    return *slot;
  }
  // The elements from `base` on were taken over bytewise: forget them.
  void forget_from(std::size_t base) { size_ = base; }
  void destroy_from(std::size_t base) {
    for (std::size_t i = base; i < size_; ++i) data_[i].~T();
    size_ = base;
  }

 private:
  void grow() {
    const std::size_t cap = capacity_ == 0 ? 64 : capacity_ * 2;
    void* p = std::realloc(static_cast<void*>(data_), cap * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = cap;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

template <bool Strict>
class json_reader_impl {
 public:
  explicit json_reader_impl(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<json_value> run() {
    json_value out;
    if (parse_value(slot_ref{&out, false, 0}, 0)) {
      skip_blanks();
      if (p_ == end_) return out;
      fail_peek("trailing characters");
    }
    if constexpr (Strict) prefer_earlier_repeat();
    return fail(error_text());
  }

 private:
  // An object being read: its members start at `base` on the member stack.
  struct open_object {
    std::size_t base;
    bool ascending;  // every key so far above the one before
  };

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

  // The null value to read into: the root, or an element or a member's value
  // on the stacks, named by index because the stacks may move.
  struct slot_ref {
    json_value* root;
    bool member;
    std::size_t index;
  };
  json_value& resolve(slot_ref s) { return s.root ? *s.root : s.member ? members_[s.index].second : values_[s.index]; }

  // A scalar is written into its slot at once; an array or object only when it
  // ends, because reading it grows the stacks. Writing in place, never through
  // a temporary value, also spares the processor reloading sixteen bytes that
  // were just stored piecewise.
  bool parse_value(slot_ref slot, int open_levels) {
    skip_blanks();
    if (p_ == end_) return fail_peek(kEofValue);
    switch (*p_) {
      case 'n':
        ++p_;
        return parse_ident("ull");
      case 't':
        ++p_;
        if (!parse_ident("rue")) return false;
        resolve(slot).store_words(1, std::uint64_t{static_cast<std::uint8_t>(json_kind::boolean)} << 56);
        return true;
      case 'f':
        ++p_;
        if (!parse_ident("alse")) return false;
        resolve(slot).store_words(0, std::uint64_t{static_cast<std::uint8_t>(json_kind::boolean)} << 56);
        return true;
      case '"': {
        ++p_;
        std::string_view s;
        if (!parse_string(s)) return false;
        resolve(slot).init_text(json_kind::string, s);
        return true;
      }
      case '[':
        if (open_levels + 1 >= kMaxNestingLevels) return fail_peek("recursion limit exceeded");
        return parse_array(slot, open_levels + 1);
      case '{':
        if (open_levels + 1 >= kMaxNestingLevels) return fail_peek("recursion limit exceeded");
        return parse_object(slot, open_levels + 1);
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(resolve(slot));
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
    out.init_text(json_kind::number, std::string_view(start, static_cast<std::size_t>(p_ - start)));
    return true;
  }

  // Checks the multi-byte UTF-8 sequence that starts at p_ and steps over it.
  bool step_utf8() {
    const std::size_t len = json_detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                                       static_cast<std::size_t>(end_ - p_));
    if (len == json_detail::kUtf8Cut) return fail_at(kEofString, end_);
    if (len == 0) return fail_at(kInvalidUtf8, p_ + 1);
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

  // p_ is just past the opening quotation mark. The text is a view into the
  // document when the string has no escape, else into a scratch buffer that
  // the next string reuses.
  bool parse_string(std::string_view& out) {
    const char* run = p_;
    bool escaped = false;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (json_detail::word_needs_escape_or_utf8_check(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return fail_read(kEofString);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (!escaped) {
          out = std::string_view(run, static_cast<std::size_t>(p_ - run));
        } else {
          scratch_.append(run, static_cast<std::size_t>(p_ - run));
          out = scratch_;
        }
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        if (!step_utf8()) return false;
        continue;
      }
      if (c < 0x20) return fail_at(kControlCharacter, p_ + 1);
      // A backslash escape.
      if (!escaped) {
        escaped = true;
        scratch_.clear();
      }
      scratch_.append(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (p_ == end_) return fail_read(kEofString);
      switch (*p_++) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u':
          if (!parse_unicode_escape(scratch_)) return false;
          break;
        default:
          return fail_read(kInvalidEscape);
      }
      run = p_;
    }
  }

  bool parse_array(slot_ref slot, int open_levels) {
    ++p_;
    skip_blanks();
    if (p_ == end_) return fail_peek(kEofList);
    if (*p_ == ']') {
      ++p_;
      resolve(slot).init_container(json_array());
      return true;
    }
    const std::size_t base = values_.size();
    for (;;) {
      const std::size_t index = values_.size();
      values_.emplace(json_value());
      if (!parse_value(slot_ref{nullptr, false, index}, open_levels)) return false;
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
    json_array items;
    items.v_.adopt(values_.at(base), nullptr, values_.size() - base);
    values_.forget_from(base);
    resolve(slot).init_container(std::move(items));
    return true;
  }

  bool parse_object(slot_ref slot, int open_levels) {
    ++p_;
    skip_blanks();
    if (p_ == end_) return fail_peek(kEofObject);
    if (*p_ == '}') {
      ++p_;
      resolve(slot).init_container(json_object());
      return true;
    }
    const std::size_t base = members_.size();
    objects_.push_back(open_object{base, true});
    for (;;) {
      if (*p_ != '"') return fail_peek("key must be a string");
      ++p_;
      std::string_view key;
      if (!parse_string(key)) return false;
      // Blanks after the key are read before a repeat is noticed, so a
      // repeated key is reported at the last of them.
      skip_blanks();
      const std::size_t index = members_.size();
      members_.emplace_new().first.assign(key);
      if constexpr (Strict) key_ends_.push_back(static_cast<std::size_t>(p_ - begin_));
      if (index > base && objects_.back().ascending) {
        const int order = compare_text(members_[index - 1].first.view(), members_[index].first.view());
        if (order == 0) {
          if constexpr (Strict) return fail_read("duplicate_json_key");
          objects_.back().ascending = false;  // the sort keeps the later value
        } else if (order > 0) {
          objects_.back().ascending = false;
        }
      }
      if (p_ == end_) return fail_peek(kEofObject);
      if (*p_ != ':') return fail_peek("expected `:`");
      ++p_;
      if (!parse_value(slot_ref{nullptr, true, index}, open_levels)) return false;
      skip_blanks();
      if (p_ == end_) return fail_peek(kEofObject);
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_peek("expected `,` or `}`");
      ++p_;
      skip_blanks();
      if (p_ == end_) return fail_peek(kEofValue);
      if (*p_ == '}') return fail_peek("trailing comma");
    }
    const std::size_t count = members_.size() - base;
    json_object members;
    if (objects_.back().ascending) {
      members.v_.adopt(members_.at(base), nullptr, count);
    } else {
      sort_order(base, count);
      if constexpr (Strict) {
        if (first_repeat(base) != kNone) {
          error_ = "duplicate_json_key";
          error_end_ = kNone;
          return false;  // run() reports the earliest repeat: this one, or one further out
        }
      } else {
        keep_last_of_repeats(base);
      }
      members.v_.adopt(members_.at(base), order_.data(), order_.size());
    }
    members_.forget_from(base);
    resolve(slot).init_container(std::move(members));
    if constexpr (Strict) key_ends_.resize(base);
    objects_.pop_back();
    return true;
  }

  // order_ = indices (from 0) of the members from `base`, stably sorted by key.
  void sort_order(std::size_t base, std::size_t count) {
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = static_cast<std::uint32_t>(i);
    json_member* m = members_.at(base);
    // Ties keep reading order, so the sort is stable without a stable sort's buffer.
    auto less = [m](std::uint32_t a, std::uint32_t b) {
      const int c = compare_text(m[a].first.view(), m[b].first.view());
      return c < 0 || (c == 0 && a < b);
    };
    if (count <= 32) {
      // Insertion sort: no allocation, quick for the usual few members.
      for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t x = order_[i];
        std::size_t j = i;
        for (; j > 0 && less(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = x;
      }
    } else {
      std::sort(order_.begin(), order_.end(), less);
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // After sort_order: the earliest position at which a key of the object
  // starting at `base` repeats an earlier one, or kNone.
  std::size_t first_repeat(std::size_t base) {
    json_member* m = members_.at(base);
    std::size_t earliest = kNone;
    for (std::size_t i = 1; i < order_.size(); ++i) {
      if (m[order_[i - 1]].first.view() != m[order_[i]].first.view()) continue;
      // Within a run of equal keys the order is that of reading: the second one repeats.
      if (i >= 2 && m[order_[i - 2]].first.view() == m[order_[i]].first.view()) continue;
      earliest = std::min(earliest, key_ends_[base + order_[i]]);
    }
    return earliest;
  }

  // After sort_order: drops all but the last of each run of equal keys from
  // order_ (destroying the dropped members), as the ordinary reader keeps the last value.
  void keep_last_of_repeats(std::size_t base) {
    json_member* m = members_.at(base);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const bool repeated_later = i + 1 < order_.size() && m[order_[i]].first.view() == m[order_[i + 1]].first.view();
      if (repeated_later) {
        // Left as an empty member, which the stack forgets with the rest.
        m[order_[i]] = json_member{};
        continue;
      }
      order_[kept++] = order_[i];
    }
    order_.resize(kept);
  }

  // A failure ends reading; a repeated key met earlier in an object still open
  // (whose keys were not in order, so not yet checked) is the first failure.
  // Every such key lies before the failure, which is no earlier than the key
  // that failed itself (kNone for a repeat found when its object ended); at
  // the same position the repeat was noticed first.
  void prefer_earlier_repeat() {
    std::size_t earliest = kNone;
    for (const open_object& o : objects_) {
      if (o.ascending) continue;
      // Only this object's own members: those of objects opened inside it
      // lie above it on the stack.
      sort_order(o.base, next_open_base(o.base) - o.base);
      earliest = std::min(earliest, first_repeat(o.base));
    }
    if (earliest <= error_end_) {
      error_ = "duplicate_json_key";
      error_end_ = earliest;
    }
  }

  std::size_t next_open_base(std::size_t base) const {
    for (const open_object& o : objects_) {
      if (o.base > base) return o.base;
    }
    return members_.size();
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  relocating_stack<json_value> values_;
  relocating_stack<json_member> members_;
  std::vector<std::size_t> key_ends_;  // strict: where each member's key (and its blanks) ended
  std::vector<open_object> objects_;
  std::vector<std::uint32_t> order_;
  std::string scratch_;
  const char* error_ = "";
  std::size_t error_end_ = 0;
};

Result<json_value> parse_strict_json(std::string_view text) { return json_reader_impl<true>(text).run(); }

Result<json_value> parse_json(std::string_view text) { return json_reader_impl<false>(text).run(); }

}  // namespace varnoke
