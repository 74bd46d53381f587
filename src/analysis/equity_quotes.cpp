/*
 * Derives a price per underlying unit from equity quotes. A row passes two gates, first readable
 * decimals and then identity, unit, time and a positive multiplier; failing either adds one event
 * and no result row. A row past both gates gives a result, but the division is done only when the
 * multiplier's window covers the quote's time.
 */
#include "analysis/equity_quotes.h"

#include <optional>

#include "analysis/book_cost.h"
#include "analysis/book_cost_detail.h"
#include "analysis/json_read.h"
#include "analysis/row_provenance.h"
#include "common/decimal.h"

namespace varnoke::analysis {
namespace {

constexpr std::string_view kQuoteMissing = "quote_or_multiplier_missing";
constexpr std::string_view kInvalid = "equity_identity_unit_time_invalid";
constexpr std::string_view kWindowUnknown = "multiplier_effective_window_unknown";
constexpr std::string_view kClosingNote =
    "DEX quotes and exchange order books retain different semantics. "
    "FX, corporate actions, quote timing and non-atomic execution are not certified.";

}  // namespace

bool multiplier_window_known(const json_value& record, std::int64_t effective_at, std::int64_t t) {
  // Without an integer end the window counts as unknown, not as open-ended. For [1000, 2000), a
  // time of 1000 is inside and 2000 is outside.
  std::optional<std::int64_t> valid_until = json_i64(record["multiplier_valid_until_ms"]);
  return t >= effective_at && valid_until && *valid_until > t;
}

void evaluate_equity_quotes(const json_array& rows, json_array& results, std::vector<std::string>& quality_events) {
  for (const json_value& row : rows) {
    if (!has_kind(row, "equity_quote")) continue;
    std::optional<decimal> price = read_decimal(row["price"]);
    std::optional<decimal> multiplier = read_decimal(row["multiplier"]);
    if (!price || !multiplier) {
      quality_events.emplace_back(kQuoteMissing);
      continue;
    }
    std::optional<std::int64_t> t = row_timestamp_ms(row);
    // The multiplier is the divisor below, so zero must be turned away here. The price has no sign
    // check: -4 with a multiplier of 2 gives -2.
    if (multiplier->is_negative() || multiplier->is_zero() || !is_nonempty_text(row["asset"]) ||
        !is_nonempty_text(row["unit"]) || !t) {
      quality_events.emplace_back(kInvalid);
      continue;
    }
    std::optional<std::int64_t> effective_at = json_i64(row["multiplier_effective_at_ms"]);
    const bool known = effective_at && multiplier_window_known(row, *effective_at, *t);
    if (!known) quality_events.emplace_back(kWindowUnknown);
    // With a known window, 10.50 / 0.5 gives 21. The quotient can still be absent when it does not
    // fit a decimal; the member is then null without an event.
    std::optional<decimal> per_unit = known ? price->div(*multiplier) : std::nullopt;

    json_object out;
    out.emplace("venue", row["venue"]);
    out.emplace("asset", row["asset"]);
    out.emplace("unit", row["unit"]);
    out.emplace("quote_type", row["quote_type"]);
    out.emplace("ts_ms", json_value(*t));
    out.emplace("price", decimal_text(*price));
    out.emplace("multiplier", decimal_text(*multiplier));
    out.emplace("per_underlying_unit", detail::decimal_or_null(per_unit));
    out.emplace("fee_known", false);
    out.emplace("multiplier_effective_at", row["multiplier_effective_at"]);
    results.push_back(json_value(std::move(out)));
  }
  // Added once after the loop, even when no row was a quote.
  quality_events.emplace_back(kClosingNote);
}

}  // namespace varnoke::analysis
