#include "analysis/book_levels.h"

#include <algorithm>

namespace varnoke::analysis {
namespace {

// Price and size of one element of a side array, each none when missing.
struct raw_level {
  std::optional<decimal> price;
  std::optional<decimal> size;
};

raw_level read_level(const json_value& element) {
  raw_level out;
  if (element.is_array()) {
    out.price = read_decimal(element.at(0));
    out.size = read_decimal(element.at(1));
  } else if (element.is_object()) {
    out.price = read_decimal(element["px"]);
    if (!out.price) out.price = read_decimal(element["price"]);
    out.size = read_decimal(element["sz"]);
    if (!out.size) out.size = read_decimal(element["size"]);
  }
  return out;
}

}  // namespace

Result<std::vector<price_level>> normalize_book_levels(const json_value& levels, bool is_bid) {
  const json_array* elements = levels.if_array();
  if (elements == nullptr) return fail("missing_book_levels");
  std::vector<price_level> out;
  out.reserve(elements->size());
  for (const json_value& element : *elements) {
    raw_level level = read_level(element);
    if (!level.price) return fail("invalid_price");
    if (!level.size) return fail("invalid_size");
    if (level.price->is_negative() || level.size->is_negative()) return fail("negative_level");
    if (level.size->is_zero()) continue;
    out.push_back(price_level{*level.price, *level.size});
  }
  if (is_bid) {
    std::stable_sort(out.begin(), out.end(),
                     [](const price_level& a, const price_level& b) { return a.price > b.price; });
  } else {
    std::stable_sort(out.begin(), out.end(),
                     [](const price_level& a, const price_level& b) { return a.price < b.price; });
  }
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].price == out[i - 1].price) return fail("duplicate_price_level");
  }
  return out;
}

std::optional<decimal> walk_levels(const std::vector<price_level>& levels, const decimal& quantity) {
  return walk_level_range(levels.begin(), levels.end(), quantity,
                          [](const price_level& level) -> const price_level& { return level; });
}

json_value format_levels(const level_map& levels) {
  json_array out;
  out.reserve(levels.size());
  for (const auto& [key, level] : levels) {
    out.push_back(json_value(json_array{json_value(level.price.to_string()), json_value(level.size.to_string())}));
  }
  return json_value(std::move(out));
}

}  // namespace varnoke::analysis
