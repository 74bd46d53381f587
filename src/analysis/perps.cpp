/*
 * Reports the mark/reference basis of perpetual quotes and compares funding rates between venues.
 * Funding rows are first gathered into one time-keyed series per asset, unit and interval, venue
 * and source stream. Times with conflicting rates are dropped once all rows are read, and only
 * then are series of different venues paired. Each pair sums its rate differences over the common
 * times and scales the sum by the given size. Rows that can't be used leave an event, and a fixed
 * note closes the event list.
 */
#include "analysis/perps.h"

#include <optional>
#include <set>
#include <tuple>

#include "analysis/book_cost.h"
#include "analysis/book_cost_detail.h"
#include "analysis/json_read.h"
#include "analysis/order_book_replay.h"
#include "analysis/row_provenance.h"

namespace varnoke::analysis {
namespace {

constexpr std::string_view kRateOrTimeMissing = "funding_rate_or_time_missing";
constexpr std::string_view kIdentityMissing = "funding_asset_unit_interval_missing";
constexpr std::string_view kDeduplicated = "identical_funding_timestamp_deduplicated";
constexpr std::string_view kConflict = "conflicting_funding_timestamp_excluded";
constexpr std::string_view kClosingNote =
    "Only matching funding timestamps/intervals are compared; no claim of future funding, atomic fills or "
    "net profit. Fees, FX, basis, collateral and margin require separate evidence.";

// asset, unit|interval, venue, source stream; compared in that order by bytes.
using series_identity = std::tuple<std::string, std::string, std::string, std::string>;

// Conflicting times are set aside here instead of being erased at once. Were the rate erased
// immediately, a third row for that time would look new and bring the time back.
struct series_entry {
  funding_series rates;
  std::set<std::int64_t> excluded;
};

// The quote's own members are copied as they came, even when unreadable; only the ratio and the
// time turn null.
json_value basis_row(const json_value& quote) {
  std::optional<decimal> mark = read_decimal(quote["mark_price"]);
  std::optional<decimal> reference = read_decimal(quote["reference_price"]);
  std::optional<decimal> ratio;
  // Guards the division and rejects a negative reference. Mark 101 against reference 100 gives 1 /
  // 100 = 0.01.
  if (mark && reference && !reference->is_negative() && !reference->is_zero()) {
    if (auto spread = mark->sub(*reference)) ratio = spread->div(*reference);
  }
  std::optional<std::int64_t> t = row_timestamp_ms(quote);
  json_object row;
  row.emplace("analysis_kind", "mark_reference_basis");
  row.emplace("venue", quote["venue"]);
  row.emplace("asset", quote["asset"]);
  row.emplace("unit", quote["unit"]);
  row.emplace("mark_price", quote["mark_price"]);
  row.emplace("reference_price", quote["reference_price"]);
  row.emplace("basis_ratio", detail::decimal_or_null(ratio));
  row.emplace("indicative_funding_rate", quote["indicative_funding_rate"]);
  row.emplace("timestamp_kind", quote["timestamp_kind"]);
  row.emplace("ts_ms", t ? json_value(*t) : json_value());
  return json_value(std::move(row));
}

void add_funding_row(const json_value& row, std::map<series_identity, series_entry>& series,
                     std::vector<std::string>& quality_events) {
  std::optional<decimal> rate = read_decimal(row["rate"]);
  std::optional<std::int64_t> t = row_timestamp_ms(row);
  if (!rate || !t) {
    quality_events.emplace_back(kRateOrTimeMissing);
    return;
  }
  // These checks must precede the as_string calls below. Returning at the first bad member limits
  // a row to one event.
  for (std::string_view member : {"asset", "unit", "venue", "interval"}) {
    if (!is_nonempty_text(row[member])) {
      quality_events.emplace_back(kIdentityMissing);
      return;
    }
  }
  series_identity identity{row["asset"].as_string(), row["unit"].as_string() + "|" + row["interval"].as_string(),
                           row["venue"].as_string(), read_row_provenance(row)};
  series_entry& entry = series[std::move(identity)];
  // try_emplace keeps the first rate, so later rows are compared with that one. Rates 0.01, 0.02,
  // 0.01 at one time give a conflict and then a duplicate, and the time stays excluded.
  auto [it, fresh] = entry.rates.try_emplace(*t, *rate);
  if (fresh) return;
  if (it->second == *rate) {
    quality_events.emplace_back(kDeduplicated);
  } else {
    quality_events.emplace_back(kConflict);
    entry.excluded.insert(*t);
  }
}

// Asset and unit interval are taken from `a` alone, so the caller must pass two identities that
// agree on both.
json_value pair_row(const series_identity& a, const funding_series& rates_a, const series_identity& b,
                    const funding_series& rates_b, const decimal& size) {
  std::vector<std::optional<decimal>> diffs = funding_rate_differences(rates_a, rates_b);
  std::optional<decimal> sum;
  // Without a common time the sum stays null, which keeps "nothing to compare" apart from a true
  // difference of zero.
  if (!diffs.empty()) {
    sum = decimal();
    for (const auto& diff : diffs) {
      // One difference that does not fit voids the whole sum instead of leaving a partial one; its
      // time still counts as matched.
      if (!diff) {
        sum.reset();
        break;
      }
      sum = sum->add(*diff);
      if (!sum) break;
    }
  }
  // The size is applied once, to the sum. If the product does not fit, only the notional is null.
  std::optional<decimal> notional = sum ? sum->mul(size) : std::nullopt;
  const auto matched = static_cast<std::int64_t>(diffs.size());
  // A matched time is present in both series, hence the factor of two: two series of 2 times with
  // 1 in common leave 2 + 2 - 2 = 2 unmatched.
  const auto unmatched = static_cast<std::int64_t>(rates_a.size() + rates_b.size()) - 2 * matched;
  json_object row;
  row.emplace("asset", std::get<0>(a));
  row.emplace("unit_interval", std::get<1>(a));
  row.emplace("venue_a", std::get<2>(a));
  row.emplace("venue_b", std::get<2>(b));
  row.emplace("source_stream_a", std::get<3>(a));
  row.emplace("source_stream_b", std::get<3>(b));
  row.emplace("matched_periods", json_value(matched));
  row.emplace("unmatched_periods", json_value(unmatched));
  row.emplace("historical_rate_difference", detail::decimal_or_null(sum));
  row.emplace("notional_scenario", detail::decimal_or_null(notional));
  return json_value(std::move(row));
}

}  // namespace

std::vector<std::optional<decimal>> funding_rate_differences(const funding_series& a, const funding_series& b) {
  // Walk the smaller series and look the times up in the larger one; the
  // matched times come out ascending either way.
  std::vector<std::optional<decimal>> out;
  const bool walk_a = a.size() <= b.size();
  const funding_series& walked = walk_a ? a : b;
  const funding_series& other = walk_a ? b : a;
  for (const auto& [t, rate] : walked) {
    auto it = other.find(t);
    if (it == other.end()) continue;
    // The operands swap with the walked series, so the sign is a minus b whichever is smaller.
    out.push_back(walk_a ? rate.sub(it->second) : it->second.sub(rate));
  }
  return out;
}

void evaluate_funding_and_basis(const json_array& rows, const decimal& size, json_array& results,
                                std::vector<std::string>& quality_events) {
  std::map<series_identity, series_entry> series;
  // Quotes get their own pass so that basis rows come before pair rows however the input mixes the
  // kinds.
  for (const json_value& row : rows) {
    if (has_kind(row, "perp_quote")) results.push_back(basis_row(row));
  }
  for (const json_value& row : rows) {
    if (has_kind(row, "funding")) add_funding_row(row, series, quality_events);
  }
  // Has to run after the last funding row and before pairing. A series left empty stays in the map
  // and still forms pairs, with 0 matched periods.
  for (auto& [identity, entry] : series) {
    for (std::int64_t t : entry.excluded) entry.rates.erase(t);
  }

  // Pairs only form within one asset and unit-interval, which are adjacent in
  // map order. The kernel keeps the first 10,000 rows and notes any excess,
  // so pairing stops once the list holds one row more than that.
  bool full = results.size() > kOutputBudgetRows;
  for (auto a = series.begin(); a != series.end() && !full; ++a) {
    const auto& [asset, unit_interval, venue, stream] = a->first;
    for (auto b = std::next(a); b != series.end(); ++b) {
      if (std::get<0>(b->first) != asset || std::get<1>(b->first) != unit_interval) break;
      // Skips rather than stops, since another stream of the same venue may be followed by a
      // different venue. Map order also makes venue_a the smaller name by bytes.
      if (std::get<2>(b->first) == venue) continue;
      results.push_back(pair_row(a->first, a->second.rates, b->first, b->second.rates, size));
      if (results.size() > kOutputBudgetRows) {
        // The break leaves only the inner loop; the flag ends the outer one.
        full = true;
        break;
      }
    }
  }
  quality_events.emplace_back(kClosingNote);
}

}  // namespace varnoke::analysis
