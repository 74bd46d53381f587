// Pieces of the cost scenario shared by walk_book_cost and the order-book
// replay, which costs its level maps without writing them out as JSON first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke::analysis::detail {

// The members a cost row takes from its book row.
struct cost_row_fields {
  json_value venue;
  json_value market_id;
  json_value outcome;
  json_value unit;
  json_value timestamp_kind;
  json_value quote_currency;
  json_value rule_equivalence;
  json_value initial_snapshot_object_id;  // the row's "_initial_snapshot_object_id"
  std::string source_stream;
  std::optional<decimal> fee_rate;
};

// Everything but the time and the as-of object id, which change per event.
cost_row_fields read_cost_row_fields(const json_value& row);
// The same with the row's source stream text already read (read_row_provenance).
cost_row_fields read_cost_row_fields(const json_value& row, std::string_view source_stream);

// The checks after level validation: best bid at or above best ask, a binary
// price above 1, an unverified unit. Pointers are null for an empty side.
std::optional<std::string_view> book_refusal(const decimal* best_bid, const decimal* best_ask,
                                             const decimal* max_price, const json_value& unit);

json_value build_cost_row(const cost_row_fields& fields, std::optional<std::int64_t> ts_ms,
                          const json_value& source_object_id, const decimal& size,
                          const std::optional<decimal>& buy, const std::optional<decimal>& sell);

// The text form of an optional decimal: its decimal_text, or null.
json_value decimal_or_null(const std::optional<decimal>& value);

}  // namespace varnoke::analysis::detail
