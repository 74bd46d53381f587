/*
 * Copies rule records into review rows, then tries each unordered pair of book states and prices
 * buying a YES book together with the matching NO book against a payout equal to the size. The
 * filters run from cheap to costly: timestamp kind, identity, currency, time distance, and last
 * the book walk. Some filters drop a pair silently and others record an event, so their order
 * decides which events a pair leaves. Walk results are kept per state in a leg, and pair_row
 * combines two legs, writing null where an operand is absent.
 */
#include "analysis/prediction_comparison.h"

#include <cstdint>
#include <optional>

#include "analysis/book_cost.h"
#include "analysis/book_cost_detail.h"
#include "analysis/book_levels.h"
#include "analysis/json_read.h"
#include "analysis/row_provenance.h"

namespace varnoke::analysis {
namespace {

constexpr std::uint64_t kDefaultMaxTimeSkewMs = 5000;
constexpr std::uint64_t kCapMaxTimeSkewMs = 60000;

constexpr std::string_view kReceiptOnly = "pair_source_time_unknown";
constexpr std::string_view kCurrencyUnknown = "prediction_quote_currency_unknown_or_different";
constexpr std::string_view kNotSynchronous = "non_synchronous_prediction_books";
constexpr std::string_view kClosingNote =
    "Matching titles do not certify event equivalence; review rules and exceptional payouts. "
    "No executable arbitrage is certified.";

// A value that does not read as an unsigned 64-bit integer gives the default, while a readable one
// above the cap is lowered to it: 100000 becomes 60000, but -1 becomes 5000. Zero is accepted and
// demands equal times.
std::uint64_t max_time_skew_ms(const json_value& parameters) {
  std::optional<std::uint64_t> value = json_u64_digits(parameters["max_time_skew_ms"]);
  if (!value) return kDefaultMaxTimeSkewMs;
  return *value > kCapMaxTimeSkewMs ? kCapMaxTimeSkewMs : *value;
}

// Upper case as Unicode has it for the letters that matter here: ASCII, and
// U+017F LATIN SMALL LETTER LONG S, whose upper case is "S".
std::string upper_outcome(const json_value& outcome) {
  const json_text text = text_or_empty(outcome);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (static_cast<unsigned char>(c) == 0xC5 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0xBF) {
      // U+017F is the two bytes C5 BF in UTF-8, so "ye" followed by it becomes "YES". A C5 at the
      // end of the text fails the bounds check and is copied unchanged.
      out += 'S';
      // Skips the second byte, which would otherwise be copied after the S and spoil the
      // comparison with "YES".
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool is_receipt_only(const json_value& state) {
  const auto kind = state["timestamp_kind"].if_string();
  return kind != nullptr && *kind == "receipt_only";
}

// Uses the same precedence as row_timestamp_ms, so pairing and time sorting agree on when a row
// happened.
std::optional<std::int64_t> book_time(const json_value& state) {
  if (auto t = json_i64(state["ts_ms"])) return t;
  return json_i64(state["source_time_ms"]);
}

// What the pairing needs of one state's cost scenario; the same for every
// pair, so it is computed once per state.
struct leg {
  bool costed = false;  // walk_book_cost accepted the book
  // Cost of buying the full size from the asks; empty when they hold less than the size.
  std::optional<decimal> buy;
  // Basis points. When it is empty, fee and net become null but the gross cost survives.
  std::optional<decimal> rate;
};

// walk_book_cost serves as the gate here and its row is discarded; the asks are then walked again
// for the bare buy cost. A refused book drops its pairs, whereas an accepted book that is too thin
// still yields a row, with null amounts.
leg cost_leg(const json_value& state, const decimal& size) {
  leg out;
  if (!walk_book_cost(state, size)) return out;
  out.costed = true;
  auto asks = normalize_book_levels(state["asks"], false);
  if (asks) out.buy = walk_levels(*asks, size);
  out.rate = read_fee_model(state);
  return out;
}

json_value rule_review_row(const json_value& rule) {
  json_object row;
  row.emplace("analysis_kind", "rule_review");
  for (std::string_view member : {"venue", "market_id", "event_id", "label", "settlement", "exceptional_payout",
                                  "prior_note", "rule_version"}) {
    row.emplace(std::string(member), rule[member]);
  }
  // Written as false even when the rule record itself claims true.
  row.emplace("certified_equivalent", false);
  return json_value(std::move(row));
}

json_value pair_row(const json_value& a, const json_value& b, std::uint64_t skew, const decimal& size,
                    const leg& leg_a, const leg& leg_b) {
  std::optional<decimal> gross;
  std::optional<decimal> fee;
  if (leg_a.buy && leg_b.buy) {
    gross = leg_a.buy->add(*leg_b.buy);
    // With buys of 62.50 at 10 bps and 82.50 at 20 bps the products are 625 and 1650; their sum
    // 2275 over 10000 gives a fee of 0.2275.
    if (leg_a.rate && leg_b.rate) {
      auto part_a = leg_a.buy->mul(*leg_a.rate);
      auto part_b = leg_b.buy->mul(*leg_b.rate);
      if (part_a && part_b) {
        if (auto both = part_a->add(*part_b)) fee = both->div(decimal::from_int(10000));
      }
    }
  }
  std::optional<decimal> net;
  // Net needs both amounts, since leaving out an unknown fee would overstate it. For size 150 it
  // is 150 - 145.00 - 0.2275 = 4.7725.
  if (gross && fee) {
    if (auto after_gross = size.sub(*gross)) net = after_gross->sub(*fee);
  }
  json_object row;
  row.emplace("analysis_kind", "complementary_payout_scenario");
  // Event, unit and currency are read from one side because the caller has already required them
  // to be equal on both.
  row.emplace("event_id", a["event_id"]);
  row.emplace("venue_a", a["venue"]);
  row.emplace("venue_b", b["venue"]);
  row.emplace("source_stream_a", read_row_provenance(a));
  row.emplace("source_stream_b", read_row_provenance(b));
  row.emplace("unit", a["unit"]);
  row.emplace("quote_currency", a["quote_currency"]);
  row.emplace("time_skew_ms", json_value(skew));
  row.emplace("size", decimal_text(size));
  row.emplace("gross_acquisition_cost", detail::decimal_or_null(gross));
  row.emplace("known_fee_cost", json_value());
  row.emplace("assumed_fee_cost", detail::decimal_or_null(fee));
  // Assumes that exactly one of the two outcomes pays 1 per token, so holding both pays the size.
  row.emplace("assumed_complementary_payout", decimal_text(size));
  row.emplace("conditional_net", detail::decimal_or_null(net));
  row.emplace("rule_equivalence", "unverified");
  row.emplace("actual_execution_verified", false);
  return json_value(std::move(row));
}

}  // namespace

void compare_prediction_books(const json_array& rows, const json_array& states, const decimal& size,
                              const json_value& parameters, json_array& results,
                              std::vector<std::string>& quality_events) {
  for (const json_value& row : rows) {
    if (has_kind(row, "rule")) results.push_back(rule_review_row(row));
  }

  const std::uint64_t max_skew = max_time_skew_ms(parameters);
  std::vector<std::optional<leg>> legs(states.size());
  // Computes a leg on first use, so states that fail the cheaper filters are not walked. The
  // vector has its full length from the start; growing it here would invalidate the reference to
  // the first leg while the second is computed.
  auto leg_of = [&](std::size_t i) -> const leg& {
    if (!legs[i]) legs[i] = cost_leg(states[i], size);
    return *legs[i];
  };

  for (std::size_t i = 0; i < states.size(); ++i) {
    const json_value& a = states[i];
    // Starting after i visits each pair once and makes side a the state that comes earlier in the
    // input.
    for (std::size_t j = i + 1; j < states.size(); ++j) {
      const json_value& b = states[j];
      // Tested before event and venue, so one receipt-only book records an event against every
      // other state, even for unrelated events.
      if (is_receipt_only(a) || is_receipt_only(b)) {
        quality_events.emplace_back(kReceiptOnly);
        continue;
      }
      std::string outcome_a = upper_outcome(a["outcome"]);
      std::string outcome_b = upper_outcome(b["outcome"]);
      // Requiring text on one side keeps two books without an event id from matching as equal
      // nulls.
      if (!is_nonempty_text(a["event_id"]) || !(b["event_id"] == a["event_id"])) continue;
      if (a["venue"] == b["venue"]) continue;
      if (!(a["unit"] == b["unit"])) continue;
      if (!((outcome_a == "YES" && outcome_b == "NO") || (outcome_a == "NO" && outcome_b == "YES"))) continue;
      // Two missing currencies compare equal, hence the extra text check: they count as unknown
      // and leave an event.
      if (!is_nonempty_text(a["quote_currency"]) || !(b["quote_currency"] == a["quote_currency"])) {
        quality_events.emplace_back(kCurrencyUnknown);
        continue;
      }
      std::optional<std::int64_t> time_a = book_time(a);
      std::optional<std::int64_t> time_b = book_time(b);
      // Every replayed state carries an integer time; a state without one
      // cannot be placed in time and is not paired.
      if (!time_a || !time_b) continue;
      // Subtracts the smaller from the larger as unsigned values, because the distance between a
      // large positive and a large negative time can exceed the signed range.
      std::uint64_t skew = *time_a >= *time_b
                               ? static_cast<std::uint64_t>(*time_a) - static_cast<std::uint64_t>(*time_b)
                               : static_cast<std::uint64_t>(*time_b) - static_cast<std::uint64_t>(*time_a);
      if (skew > max_skew) {
        quality_events.emplace_back(kNotSynchronous);
        continue;
      }
      // The second book is not walked if the first is refused, and neither refusal leaves an
      // event.
      const leg& leg_a = leg_of(i);
      if (!leg_a.costed) continue;
      const leg& leg_b = leg_of(j);
      if (!leg_b.costed) continue;
      results.push_back(pair_row(a, b, skew, size, leg_a, leg_b));
    }
  }
  // Appended even when nothing was paired.
  quality_events.emplace_back(kClosingNote);
}

}  // namespace varnoke::analysis
