// Compact and pretty JSON writers. Both append into one output string; strings
// are copied in runs between the few bytes that need an escape.
#include <array>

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

void append_compact(std::string& out, const json_value& v);

void append_compact_object(std::string& out, const json_object& o) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : o) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_compact(out, value);
  }
  out.push_back('}');
}

void append_compact(std::string& out, const json_value& v) {
  switch (v.kind()) {
    case json_kind::null:
      out.append("null", 4);
      break;
    case json_kind::boolean:
      if (v.as_bool()) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      break;
    case json_kind::number:
      out.append(v.number_text());
      break;
    case json_kind::string:
      append_json_string(out, v.as_string());
      break;
    case json_kind::array: {
      out.push_back('[');
      bool first = true;
      for (const json_value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, e);
      }
      out.push_back(']');
      break;
    }
    case json_kind::object:
      append_compact_object(out, v.as_object());
      break;
  }
}

void append_indent(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void append_pretty(std::string& out, const json_value& v, int level) {
  if (const json_array* a = v.if_array()) {
    if (a->empty()) {
      out.append("[]", 2);
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const json_value& e : *a) {
      if (!first) out.push_back(',');
      first = false;
      append_indent(out, level + 1);
      append_pretty(out, e, level + 1);
    }
    append_indent(out, level);
    out.push_back(']');
    return;
  }
  if (const json_object* o = v.if_object()) {
    if (o->empty()) {
      out.append("{}", 2);
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : *o) {
      if (!first) out.push_back(',');
      first = false;
      append_indent(out, level + 1);
      append_json_string(out, key);
      out.append(": ", 2);
      append_pretty(out, value, level + 1);
    }
    append_indent(out, level);
    out.push_back('}');
    return;
  }
  append_compact(out, v);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    if (e == 'u') {
      const unsigned char c = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', e};
      out.append(seq, 2);
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

void append_compact_json(std::string& out, const json_value& value) { append_compact(out, value); }

std::string to_compact_json(const json_value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string to_pretty_json(const json_value& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

}  // namespace varnoke
