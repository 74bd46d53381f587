// The one JSON document model of the back end. Numbers keep the exact text they
// were read with; objects hold their members in ascending byte order of their
// keys; strings are UTF-8 and may hold NUL. Values are plain data: safe to copy
// and to read from several threads, not to mutate from several at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.h"

namespace varnoke {

class json_value;
using json_array = std::vector<json_value>;
// std::less<std::string> compares as unsigned bytes: the order the writers need.
using json_object = std::map<std::string, json_value, std::less<>>;

enum class json_kind { null, boolean, number, string, array, object };

class json_value {
 public:
  json_value() = default;  // null
  json_value(std::nullptr_t) {}
  json_value(bool b) : v_(b) {}
  json_value(const char* s) : v_(std::string(s)) {}
  json_value(std::string s) : v_(std::move(s)) {}
  json_value(std::string_view s) : v_(std::string(s)) {}
  json_value(json_array a) : v_(std::move(a)) {}
  json_value(json_object o) : v_(std::move(o)) {}
  // Integers become numbers written as their decimal digits. There is
  // deliberately no constructor from a binary floating-point value.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  json_value(I i) : v_(number_t{std::to_string(i)}) {}
  json_value(double) = delete;
  json_value(float) = delete;

  // A number from its JSON text; the caller guarantees the text is a valid JSON number.
  static json_value number_from_text(std::string text);
  static json_value array() { return json_value(json_array{}); }
  static json_value object() { return json_value(json_object{}); }

  json_kind kind() const { return static_cast<json_kind>(v_.index()); }
  bool is_null() const { return kind() == json_kind::null; }
  bool is_bool() const { return kind() == json_kind::boolean; }
  bool is_number() const { return kind() == json_kind::number; }
  bool is_string() const { return kind() == json_kind::string; }
  bool is_array() const { return kind() == json_kind::array; }
  bool is_object() const { return kind() == json_kind::object; }
  // Exactly the JSON value true (the lenient flag rule).
  bool is_true() const { return is_bool() && std::get<bool>(v_); }

  // Accessors; calling one on the wrong kind is a programming error (throws).
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& number_text() const { return std::get<number_t>(v_).text; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const json_array& as_array() const { return std::get<json_array>(v_); }
  json_array& as_array() { return std::get<json_array>(v_); }
  const json_object& as_object() const { return std::get<json_object>(v_); }
  json_object& as_object() { return std::get<json_object>(v_); }

  // The string, or nullptr for any other kind.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const json_array* if_array() const { return std::get_if<json_array>(&v_); }
  const json_object* if_object() const { return std::get_if<json_object>(&v_); }

  // A number whose text is a plain integer (optional minus, digits) that fits.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;

  // Member lookup: a missing member, or any member of a non-object, is null.
  const json_value& operator[](std::string_view key) const;
  // Element lookup: out of range, or a non-array, is null.
  const json_value& at(std::size_t index) const;
  bool contains(std::string_view key) const;
  // Sets a member (the value must be an object; a null value becomes one first).
  json_value& set(std::string key, json_value value);
  // Appends an element (the value must be an array; a null value becomes one first).
  json_value& push_back(json_value value);
  // Number of elements or members; 0 for scalars.
  std::size_t size() const;

  // Numbers compare by their kept texts (1.0 and 1 differ).
  friend bool operator==(const json_value& a, const json_value& b);

 private:
  struct number_t {
    std::string text;
    bool operator==(const number_t&) const = default;
  };
  std::variant<std::monostate, bool, number_t, std::string, json_array, json_object> v_;
};

// Compact JSON text: no white space, members in byte order, numbers as kept,
// only '"', '\\' and control characters escaped; everything else raw UTF-8.
std::string to_compact_json(const json_value& value);
void append_compact_json(std::string& out, const json_value& value);
// Pretty JSON text: one member or element per line, two spaces per level,
// ": " between key and value, [] and {} when empty, no trailing line break.
std::string to_pretty_json(const json_value& value);
// A JSON string literal of the text, with the compact writer's escapes.
void append_json_string(std::string& out, std::string_view text);

// The strict reader: fails on a key repeated within one object, on anything but
// blanks after the document, at the 128th nested level, on invalid UTF-8, and on
// malformed text, with "<message> at line L column C" (byte columns).
Result<json_value> parse_strict_json(std::string_view text);
// The ordinary reader: as strict, except that a repeated key keeps its last value.
Result<json_value> parse_json(std::string_view text);

// Lenient payload readers of command arguments.
// The member's string when `payload` is an object and the member is a string; else "".
std::string payload_text(const json_value& payload, std::string_view key);
// True only when the member is the JSON value true.
bool payload_flag(const json_value& payload, std::string_view key);

}  // namespace varnoke
