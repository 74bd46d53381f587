/*
 * Turns one side of a JSON book into checked price levels, best first, and keeps a replayed side
 * as a vector sorted by ascending price. A raw side passes through normalize_book_levels, whose
 * result can be walked for a cost or loaded into a level_map. The map's lookups are binary
 * searches, so each way of filling it has to leave the entries in ascending order with one entry
 * per price.
 */
#include "analysis/book_levels.h"

#include <algorithm>

namespace varnoke::analysis {
namespace {

// Price and size of one element of a side array, each none when missing.
struct raw_level {
  std::optional<decimal> price;
  std::optional<decimal> size;
};

// Arrays are read by position and further elements are ignored. An element that is neither array
// nor object leaves both fields empty, which the caller reports as invalid_price.
raw_level read_level(const json_value& element) {
  raw_level out;
  if (element.is_array()) {
    out.price = read_decimal(element.at(0));
    out.size = read_decimal(element.at(1));
  } else if (element.is_object()) {
    out.price = read_decimal(element["px"]);
    // The fallback depends on whether px can be read, not on whether it is there: px "abc" with
    // price "0.4" gives 0.4.
    if (!out.price) out.price = read_decimal(element["price"]);
    out.size = read_decimal(element["sz"]);
    if (!out.size) out.size = read_decimal(element["size"]);
  }
  return out;
}

}  // namespace

Result<std::vector<price_level>> normalize_book_levels(const json_value& levels, bool is_bid) {
  const json_array* elements = levels.if_array();
  // Only a value that is not an array is missing; an empty array is a valid side with no levels.
  if (elements == nullptr) return fail("missing_book_levels");
  std::vector<price_level> out;
  out.reserve(elements->size());
  for (const json_value& element : *elements) {
    raw_level level = read_level(element);
    if (!level.price) return fail("invalid_price");
    if (!level.size) return fail("invalid_size");
    if (level.price->is_negative() || level.size->is_negative()) return fail("negative_level");
    // Dropped before the duplicate check, so two zero-size entries at 0.4 do not clash. A price of
    // zero is kept.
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
  // Sorting has put equal prices side by side, so comparing neighbours finds every duplicate,
  // including 0.5 against 0.50.
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].price == out[i - 1].price) return fail("duplicate_price_level");
  }
  return out;
}

std::optional<decimal> walk_levels(const std::vector<price_level>& levels, const decimal& quantity) {
  return walk_level_range(levels.begin(), levels.end(), quantity,
                          [](const price_level& level) -> const price_level& { return level; });
}

level_map level_map::from_normalized(const std::vector<price_level>& levels, bool is_bid) {
  level_map out;
  out.entries_.reserve(levels.size());
  // Bids arrive highest first and are read backwards to become ascending. Passing the wrong is_bid
  // would leave the entries descending and break the searches.
  if (is_bid) {
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) out.entries_.emplace_back(it->price, *it);
  } else {
    for (const price_level& level : levels) out.entries_.emplace_back(level.price, level);
  }
  return out;
}

level_map::iterator level_map::lower_bound(const decimal& price) {
  return std::lower_bound(entries_.begin(), entries_.end(), price,
                          [](const value_type& entry, const decimal& p) { return entry.first < p; });
}

level_map::iterator level_map::find(const decimal& price) {
  iterator it = lower_bound(price);
  return it != end() && it->first == price ? it : end();
}

level_map::const_iterator level_map::find(const decimal& price) const {
  // The cast only reuses the search, which does not modify the entries.
  return const_cast<level_map*>(this)->find(price);
}

std::pair<level_map::iterator, bool> level_map::emplace(const decimal& price, const price_level& level) {
  iterator it = lower_bound(price);
  if (it != end() && it->first == price) return {it, false};
  // Inserting at the lower bound keeps the order. Later entries shift, so iterators held from
  // before must not be used.
  return {entries_.emplace(it, price, level), true};
}

level_map::size_type level_map::erase(const decimal& price) {
  iterator it = find(price);
  if (it == end()) return 0;
  entries_.erase(it);
  return 1;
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
