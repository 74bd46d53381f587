// Order-book replay (module "history", first stage of "prediction"): "book"
// rows start or restart a book, "delta" rows change one level; every accepted
// event is costed with the book-walk scenario. Pure; one call per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis {

// Work bound: price levels held after each accepted event, summed over the run.
inline constexpr std::uint64_t kReplayWorkBudgetLevels = 5'000'000;
// The run's result list never grows past this many rows.
inline constexpr std::size_t kOutputBudgetRows = 10'000;
// Books returned at the end, lowest book_key first.
inline constexpr std::size_t kMaxReturnedBooks = 200;

// Compact JSON text of [source stream text, venue, market_id, outcome, unit,
// quote_currency], the identity of one book.
std::string book_key(const json_value& row);

// Replays the rows in the given order, appending cost rows to `results` and
// events to `quality_events`. Returns the final book row of each remaining
// book (at most 200) in ascending book_key order.
json_array replay_order_book(const json_array& rows, const decimal& size, json_array& results,
                             std::vector<std::string>& quality_events);

}  // namespace varnoke::analysis
