/*
 * Prices a round trip of a given size on one order-book row. The walk requires a snapshot row,
 * normalizes asks and then bids, refuses books with crossed prices or an unsuitable unit, and
 * walks each side for the size. The row's descriptive members and its flat fee rate are then
 * combined with the two results into one JSON cost row. A refusal is an error code, while a
 * missing cost or fee becomes null inside a row that is still returned.
 */
#include "analysis/book_cost.h"

#include "analysis/book_cost_detail.h"
#include "analysis/book_levels.h"
#include "analysis/row_provenance.h"

namespace varnoke::analysis {
namespace {

const decimal kBasisPointsPerUnit = decimal::from_int(10000);
const decimal kBinaryPriceCap = decimal::from_int(1);

}  // namespace

namespace detail {

cost_row_fields read_cost_row_fields(const json_value& row) {
  return read_cost_row_fields(row, read_row_provenance(row));
}

cost_row_fields read_cost_row_fields(const json_value& row, std::string_view source_stream) {
  cost_row_fields f;
  f.venue = row["venue"];
  f.market_id = row["market_id"];
  f.outcome = row["outcome"];
  f.unit = row["unit"];
  f.timestamp_kind = row["timestamp_kind"];
  f.quote_currency = row["quote_currency"];
  f.rule_equivalence = row["rule_equivalence"];
  f.initial_snapshot_object_id = row["_initial_snapshot_object_id"];
  f.source_stream = source_stream;
  f.fee_rate = read_fee_model(row);
  return f;
}

std::optional<std::string_view> book_refusal(const decimal* best_bid, const decimal* best_ask,
                                             const decimal* max_price, const json_value& unit) {
  // Equal prices count as crossed too: a bid of 0.55 against an ask of 0.55 is refused. With
  // either side empty there is nothing to compare and the check is passed over.
  if (best_bid != nullptr && best_ask != nullptr && *best_bid >= *best_ask) return "crossed_book";
  const auto unit_text = unit.if_string();
  // A price of exactly 1 is accepted and 1.01 is refused; other units have no upper limit here.
  if (unit_text != nullptr && *unit_text == "outcome_token" && max_price != nullptr &&
      *max_price > kBinaryPriceCap) {
    return "binary_price_out_of_range";
  }
  if (unit_text != nullptr &&
      (*unit_text == "unverified_contract_unit" || *unit_text == "unverified" || *unit_text == "unknown")) {
    return "unverified_unit";
  }
  return std::nullopt;
}

json_value decimal_or_null(const std::optional<decimal>& value) {
  return value ? json_value(decimal_text(*value)) : json_value();
}

json_value build_cost_row(const cost_row_fields& f, std::optional<std::int64_t> ts_ms,
                          const json_value& source_object_id, const decimal& size,
                          const std::optional<decimal>& buy, const std::optional<decimal>& sell) {
  std::optional<decimal> fee;
  std::optional<decimal> spread;
  // Fee and spread need both sides, so one missing cost leaves both null. The fee is also null
  // when no rate was read or its arithmetic didn't fit.
  if (buy && sell) {
    if (f.fee_rate) fee = flat_fee_cost(*buy, *sell, *f.fee_rate);
    spread = buy->sub(*sell);
  }
  // Members in ascending key order, so that each one is appended at the end.
  json_object row;
  row.reserve(20);
  const auto add = [&row](std::string_view key, json_value value) {
    // The end hint saves a search as long as keys arrive in ascending order, so a new member
    // belongs at its sorted place in the list below.
    row.emplace_hint(row.end(), key, std::move(value));
  };
  add("assumed_fee_cost", decimal_or_null(fee));
  add("buy_cost", decimal_or_null(buy));
  add("depth_sufficient", buy.has_value() && sell.has_value());
  add("fee_model", f.fee_rate ? "flat_bps_user_assumption" : "unknown");
  add("fees_known", false);
  add("initial_snapshot_object_id", f.initial_snapshot_object_id);
  add("known_fee_cost", json_value());
  add("market_id", f.market_id);
  add("outcome", f.outcome);
  add("quote_currency", f.quote_currency);
  add("roundtrip_spread", decimal_or_null(spread));
  add("rule_equivalence", f.rule_equivalence);
  add("sell_proceeds", decimal_or_null(sell));
  add("size", decimal_text(size));
  add("source_object_id", source_object_id);
  add("source_stream", f.source_stream);
  add("timestamp_kind", f.timestamp_kind);
  add("ts_ms", ts_ms ? json_value(*ts_ms) : json_value());
  add("unit", f.unit);
  add("venue", f.venue);
  return json_value(std::move(row));
}

}  // namespace detail

Result<json_value> walk_book_cost(const json_value& row, const decimal& size) {
  if (!row["snapshot"].is_true()) return fail("initial_snapshot_required");
  auto asks = normalize_book_levels(row["asks"], false);
  if (!asks) return fail(asks.error());
  auto bids = normalize_book_levels(row["bids"], true);
  if (!bids) return fail(bids.error());

  // Points into the level lists rather than copying, so both must stay unchanged while it is in
  // use. It stays null when both sides are empty.
  const decimal* max_price = nullptr;
  for (const auto* side : {&*asks, &*bids}) {
    for (const price_level& level : *side) {
      if (max_price == nullptr || level.price > *max_price) max_price = &level.price;
    }
  }
  // The front level is taken as the best price, which depends on normalize_book_levels putting the
  // lowest ask and the highest bid first.
  const decimal* best_ask = asks->empty() ? nullptr : &asks->front().price;
  const decimal* best_bid = bids->empty() ? nullptr : &bids->front().price;
  if (auto code = detail::book_refusal(best_bid, best_ask, max_price, row["unit"])) {
    return fail(std::string(*code));
  }

  std::optional<decimal> buy = walk_levels(*asks, size);
  std::optional<decimal> sell = walk_levels(*bids, size);
  detail::cost_row_fields fields = detail::read_cost_row_fields(row);
  return detail::build_cost_row(fields, row_timestamp_ms(row), row["_as_of_object_id"], size, buy, sell);
}

std::optional<decimal> read_fee_model(const json_value& row) {
  const auto model = row["fee_model"].if_string();
  if (model == nullptr || *model != "flat_bps") return std::nullopt;
  std::optional<decimal> rate = read_decimal(row["fees_bps"]);
  // An unreadable or negative rate gives none, which build_cost_row reports as an unknown fee
  // model; zero is kept as a stated rate.
  if (!rate || rate->is_negative()) return std::nullopt;
  return rate;
}

std::optional<decimal> flat_fee_cost(const decimal& buy, const decimal& sell, const decimal& rate) {
  // With buy 51, sell 49 and rate 10, the total is 100, the product 1000 and the fee 0.1.
  std::optional<decimal> total = buy.add(sell);
  if (!total) return std::nullopt;
  std::optional<decimal> product = total->mul(rate);
  if (!product) return std::nullopt;
  return product->div(kBasisPointsPerUnit);
}

std::string decimal_text(const decimal& value) { return value.to_string(); }

}  // namespace varnoke::analysis
