// Order-book sides as exact decimals: checking and sorting one side of a book
// record, walking a quantity through it, and writing a replayed side back.
// Pure functions; safe to call from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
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
using level_map = std::map<decimal, price_level>;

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
