/*
 * Reads integers, texts and named members out of JSON values, giving an absent or empty result for
 * an unsuitable kind. Integers are judged by their written digits and then converted with a range
 * check. pick_members instead fetches several members in one merge of two sorted lists.
 */
#include "analysis/json_read.h"

#include <charconv>

namespace varnoke::analysis {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> json_i64(const json_value& value) {
  if (!value.is_number()) return std::nullopt;
  const json_text text = value.number_text();
  std::string_view digits = text;
  // Only the check skips the sign; the conversion below reads the full text. A lone minus leaves
  // no digits and is refused.
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Too large a value, such as 9223372036854775808, sets ec and reads as absent instead of being
  // clamped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> json_u64_digits(const json_value& value) {
  if (!value.is_number()) return std::nullopt;
  const json_text text = value.number_text();
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

bool is_nonempty_text(const json_value& value) {
  const auto s = value.if_string();
  return s != nullptr && !s->empty();
}

json_text text_or_empty(const json_value& value) {
  const auto s = value.if_string();
  return s != nullptr ? *s : json_text();
}

bool has_kind(const json_value& row, std::string_view kind) {
  const auto s = row["kind"].if_string();
  return s != nullptr && *s == kind;
}

// The array out needs room for names.size() pointers. They point into object, so it must outlive
// them.
void pick_members(const json_value& object, std::span<const std::string_view> names, const json_value** out) {
  // Static, so pointers to it stay valid after the return.
  static const json_value kNull;
  std::size_t i = 0;
  if (const json_object* members = object.if_object()) {
    for (const json_member& member : *members) {
      if (i == names.size()) break;
      const json_text key = member.first.view();
      int order = compare_text(key, names[i]);
      // A key beyond names[i] proves that name absent, as the members are sorted. With names a, c
      // and members b, c: b sets a to null, is then skipped as less than c, and c matches.
      while (order > 0) {
        out[i] = &kNull;
        if (++i == names.size()) return;
        order = compare_text(key, names[i]);
      }
      if (order == 0) out[i++] = &member.second;
    }
  }
  for (; i < names.size(); ++i) out[i] = &kNull;
}

}  // namespace varnoke::analysis
