// The json_value model: accessors, lookups and the lenient payload readers.
#include "common/json_value.h"

#include <charconv>
#include <stdexcept>

namespace varnoke {

namespace {

const json_value& null_value() {
  static const json_value kNull;
  return kNull;
}

// True when the text is an optional minus followed by digits only.
bool is_plain_integer(const std::string& t) {
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

template <class T>
std::optional<T> read_integer(const std::string& t) {
  if (!is_plain_integer(t)) return std::nullopt;
  T out{};
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || ptr != t.data() + t.size()) {
    // from_chars refuses "-0" for unsigned types; it is still zero for a signed one.
    return std::nullopt;
  }
  return out;
}

}  // namespace

json_value json_value::number_from_text(std::string text) {
  json_value v;
  v.v_ = number_t{std::move(text)};
  return v;
}

std::optional<std::int64_t> json_value::as_i64() const {
  if (!is_number()) return std::nullopt;
  return read_integer<std::int64_t>(number_text());
}

std::optional<std::uint64_t> json_value::as_u64() const {
  if (!is_number()) return std::nullopt;
  const std::string& t = number_text();
  if (!t.empty() && t[0] == '-') return std::nullopt;
  return read_integer<std::uint64_t>(t);
}

const json_value& json_value::operator[](std::string_view key) const {
  const json_object* o = if_object();
  if (o == nullptr) return null_value();
  auto it = o->find(key);
  return it == o->end() ? null_value() : it->second;
}

const json_value& json_value::at(std::size_t index) const {
  const json_array* a = if_array();
  if (a == nullptr || index >= a->size()) return null_value();
  return (*a)[index];
}

bool json_value::contains(std::string_view key) const {
  const json_object* o = if_object();
  return o != nullptr && o->find(key) != o->end();
}

json_value& json_value::set(std::string key, json_value value) {
  if (is_null()) v_ = json_object{};
  if (!is_object()) throw std::logic_error("json_value::set on a non-object");
  auto& o = std::get<json_object>(v_);
  o.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

json_value& json_value::push_back(json_value value) {
  if (is_null()) v_ = json_array{};
  if (!is_array()) throw std::logic_error("json_value::push_back on a non-array");
  std::get<json_array>(v_).push_back(std::move(value));
  return *this;
}

std::size_t json_value::size() const {
  if (const json_array* a = if_array()) return a->size();
  if (const json_object* o = if_object()) return o->size();
  return 0;
}

bool operator==(const json_value& a, const json_value& b) { return a.v_ == b.v_; }

std::string payload_text(const json_value& payload, std::string_view key) {
  const std::string* s = payload[key].if_string();
  return s ? *s : std::string();
}

bool payload_flag(const json_value& payload, std::string_view key) {
  return payload[key].is_true();
}

}  // namespace varnoke
