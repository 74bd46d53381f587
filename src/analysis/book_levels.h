// Order-book sides as exact decimals: checking and sorting one side of a book
// record, walking a quantity through it, and writing a replayed side back.
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"
#include "common/result.h"

namespace varnoke::analysis {

struct price_level {
  decimal price;  // keeps the scale it was read with
  decimal size;
};

// One side of a replayed book: keyed by numeric price (0.5 and 0.50 are one
// entry); the value keeps the price text first inserted and the current size.
// The subset of std::map's interface the replay uses, over one vector sorted by
// ascending price: a snapshot becomes one block instead of a node per level,
// and a walk reads its levels in sequence.
class level_map {
 public:
  using key_type = decimal;
  using value_type = std::pair<decimal, price_level>;
  using size_type = std::size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using reverse_iterator = std::vector<value_type>::reverse_iterator;
  using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

  level_map() = default;
  // The map of a side that normalize_book_levels returned (best first, one level
  // per price) for the same `is_bid`.
  static level_map from_normalized(const std::vector<price_level>& levels, bool is_bid);

  size_type size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept { entries_.clear(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  reverse_iterator rbegin() noexcept { return entries_.rbegin(); }
  reverse_iterator rend() noexcept { return entries_.rend(); }
  const_reverse_iterator rbegin() const noexcept { return entries_.rbegin(); }
  const_reverse_iterator rend() const noexcept { return entries_.rend(); }

  iterator find(const decimal& price);
  const_iterator find(const decimal& price) const;
  // Adds the entry unless one with an equal price value exists; true when added.
  std::pair<iterator, bool> emplace(const decimal& price, const price_level& level);
  // Removes the entry of that price value; the number removed (0 or 1).
  size_type erase(const decimal& price);

 private:
  iterator lower_bound(const decimal& price);

  std::vector<value_type> entries_;
};

// Checks one side ("bids" with is_bid true, "asks" with false) and sorts it best
// first. Errors: "missing_book_levels", "invalid_price", "invalid_size",
// "negative_level", "duplicate_price_level".
Result<std::vector<price_level>> normalize_book_levels(const json_value& levels, bool is_bid);

// The amount of taking `quantity` through the levels in order (sum of price x
// taken size), or none when the levels run out first or a value does not fit.
std::optional<decimal> walk_levels(const std::vector<price_level>& levels, const decimal& quantity);

// [[price text, size text], ...] lowest price first.
json_value format_levels(const level_map& levels);

// The walk over any best-first sequence of levels; `level_of` maps an element
// to its price_level. Shared by walk_levels and the replay's level maps.
template <class It, class LevelOf>
std::optional<decimal> walk_level_range(It first, It last, const decimal& quantity, LevelOf level_of) {
  if (first == last) return std::nullopt;
  decimal remaining = quantity;
  decimal amount;
  for (; first != last; ++first) {
    const price_level& level = level_of(*first);
    const decimal& take = remaining <= level.size ? remaining : level.size;
    std::optional<decimal> cost = level.price.mul(take);
    if (!cost) return std::nullopt;
    std::optional<decimal> sum = amount.add(*cost);
    if (!sum) return std::nullopt;
    std::optional<decimal> rest = remaining.sub(take);
    if (!rest) return std::nullopt;
    amount = *sum;
    remaining = *rest;
    if (remaining.is_zero()) return amount;
  }
  return std::nullopt;
}

}  // namespace varnoke::analysis
