// The book-walk cost scenario: what buying and selling a size would cost on one
// order-book row, with the flat fee the row itself states, never a known fee.
// Pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>

#include "common/decimal.h"
#include "common/json_value.h"
#include "common/result.h"

namespace varnoke::analysis {

// The cost_row (twenty members) for the row and size, or the refusal code:
// "initial_snapshot_required", a level code of the asks, then of the bids,
// "crossed_book", "binary_price_out_of_range", "unverified_unit".
Result<json_value> walk_book_cost(const json_value& row, const decimal& size);

// The flat fee rate in basis points: "fees_bps" when "fee_model" is exactly
// "flat_bps" and the rate reads as a decimal of zero or more.
std::optional<decimal> read_fee_model(const json_value& row);

// (buy + sell) x rate / 10000, or none when a step does not fit.
std::optional<decimal> flat_fee_cost(const decimal& buy, const decimal& sell, const decimal& rate);

// Plain text of the decimal with its scale kept ("50.00", "-0.5", "100").
std::string decimal_text(const decimal& value);

}  // namespace varnoke::analysis
