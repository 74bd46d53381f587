// Compact and pretty JSON writers. Both write into one output string through a
// cursor that reserves the room a token can take before writing it, so no byte
// pays for a capacity check of its own; strings are copied eight bytes at a
// time between the few bytes that need an escape.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/json_scan.h"
#include "common/json_value.h"

namespace varnoke {

namespace {

// 0: copy as is; otherwise the letter of a two-character escape, or 'u'.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// Appends to a string: the bytes past `used_` up to the string's size are room
// already allocated but not yet written; finish() cuts the string to what was.
class cursor {
 public:
  explicit cursor(std::string& out) : out_(out), used_(out.size()) {}
  cursor(const cursor&) = delete;
  cursor& operator=(const cursor&) = delete;
  ~cursor() { out_.resize(used_); }

  // At least `n` writable bytes at the returned position; commit what was written.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }

  void put(char c) {
    char* p = room(1);
    *p = c;
    commit(p + 1);
  }
  void put(std::string_view s) {
    char* p = room(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    commit(p + s.size());
  }

 private:
  void grow(std::size_t n) {
    // The room the string already has is used first, so that a string reserved
    // by its owner is never moved; beyond it the room doubles.
    std::size_t size = out_.capacity();
    if (size < used_ + n) size = std::max(out_.capacity() * 2, used_ + n);
    if (size < 256) size = 256;
    // The new bytes are left as they are: every one is written before it counts.
    out_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
  }

  std::string& out_;
  std::size_t used_;
};

// Writes `n` bytes of a string's content; each byte becomes at most six ("\u001f").
char* write_string_part(char* d, const char* s, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* end = s + n;
  while (s != end) {
    while (end - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      if (json_detail::word_needs_escape(w)) break;
      std::memcpy(d, &w, 8);
      d += 8;
      s += 8;
    }
    if (s == end) break;
    const unsigned char ch = static_cast<unsigned char>(*s++);
    const char e = kEscape[ch];
    if (e == 0) {
      *d++ = static_cast<char>(ch);
    } else if (e == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 0xF]};
      std::memcpy(d, seq, 6);
      d += 6;
    } else {
      d[0] = '\\';
      d[1] = e;
      d += 2;
    }
  }
  return d;
}

// Long strings are written in parts, so the room asked for stays small.
constexpr std::size_t kStringPartBytes = 16 * 1024;

void write_string(cursor& c, std::string_view text) {
  if (text.size() <= kStringPartBytes) {
    char* d = c.room(text.size() * 6 + 2);
    *d++ = '"';
    d = write_string_part(d, text.data(), text.size());
    *d++ = '"';
    c.commit(d);
    return;
  }
  char* d = c.room(1);
  *d++ = '"';
  c.commit(d);
  for (std::size_t at = 0; at < text.size(); at += kStringPartBytes) {
    const std::size_t n = std::min(kStringPartBytes, text.size() - at);
    c.commit(write_string_part(c.room(n * 6), text.data() + at, n));
  }
  c.put('"');
}

void write_compact(cursor& c, const json_value& v);

void write_compact_object(cursor& c, const json_object& o) {
  c.put('{');
  bool first = true;
  for (const json_member& m : o) {
    if (!first) c.put(',');
    first = false;
    write_string(c, m.first.view());
    c.put(':');
    write_compact(c, m.second);
  }
  c.put('}');
}

void write_compact(cursor& c, const json_value& v) {
  switch (v.kind()) {
    case json_kind::null:
      c.put("null");
      break;
    case json_kind::boolean:
      c.put(v.as_bool() ? std::string_view("true") : std::string_view("false"));
      break;
    case json_kind::number:
      c.put(v.number_text());
      break;
    case json_kind::string:
      write_string(c, v.as_string());
      break;
    case json_kind::array: {
      c.put('[');
      bool first = true;
      for (const json_value& e : v.as_array()) {
        if (!first) c.put(',');
        first = false;
        write_compact(c, e);
      }
      c.put(']');
      break;
    }
    case json_kind::object:
      write_compact_object(c, v.as_object());
      break;
    case json_kind::written:
      c.put(v.written_text());
      break;
  }
}

void write_indent(cursor& c, int level) {
  const std::size_t n = static_cast<std::size_t>(level) * 2 + 1;
  char* p = c.room(n);
  p[0] = '\n';
  std::memset(p + 1, ' ', n - 1);
  c.commit(p + n);
}

void write_pretty(cursor& c, const json_value& v, int level) {
  if (const json_array* a = v.if_array()) {
    if (a->empty()) {
      c.put("[]");
      return;
    }
    c.put('[');
    bool first = true;
    for (const json_value& e : *a) {
      if (!first) c.put(',');
      first = false;
      write_indent(c, level + 1);
      write_pretty(c, e, level + 1);
    }
    write_indent(c, level);
    c.put(']');
    return;
  }
  if (const json_object* o = v.if_object()) {
    if (o->empty()) {
      c.put("{}");
      return;
    }
    c.put('{');
    bool first = true;
    for (const json_member& m : *o) {
      if (!first) c.put(',');
      first = false;
      write_indent(c, level + 1);
      write_string(c, m.first.view());
      c.put(": ");
      write_pretty(c, m.second, level + 1);
    }
    write_indent(c, level);
    c.put('}');
    return;
  }
  if (v.is_written()) {
    // Laid out like any other value; a text deeper than the reader's limit stays compact.
    if (auto read = parse_json(v.written_text())) {
      write_pretty(c, *read, level);
      return;
    }
  }
  write_compact(c, v);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  cursor c(out);
  write_string(c, text);
}

void append_compact_json(std::string& out, const json_value& value) {
  cursor c(out);
  write_compact(c, value);
}

std::string to_compact_json(const json_value& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

std::string to_pretty_json(const json_value& value) {
  std::string out;
  {
    cursor c(out);
    write_pretty(c, value, 0);
  }
  return out;
}

}  // namespace varnoke
