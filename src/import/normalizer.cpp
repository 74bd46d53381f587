/*
 * Turns a service response into a flat list of records, choosing the mapping by operation and, for
 * some operations, by venue. Documents that already hold records leave at once; otherwise an
 * economics record may come first, then the output of at most one mapper, then the watched-market
 * rules, and a single note if all of these gave nothing. The mappers append to one shared array
 * and simply return when the document's shape does not fit, which is what leads to the note.
 */
#include "import/normalizer.h"

#include <charconv>
#include <string_view>

#include "common/time_text.h"
#include "import/economics_observation.h"
#include "import/record_model.h"

namespace varnoke {
namespace {

constexpr std::string_view kForecastSeriesPrefix = "temperature_2m";

std::string text_or_empty(const json_value& v) {
  const auto s = v.if_string();
  return s ? *s : std::string();
}

json_value ms_or_null(const std::optional<std::int64_t>& ms) {
  return ms ? json_value(*ms) : json_value();
}

// Step 1: documents that already are normalized records pass through untouched.
std::optional<json_array> pass_through(const json_value& doc) {
  // An array under records wins over a kind on the same document, and its elements are not
  // checked.
  if (doc.is_object() && doc["records"].is_array()) return doc["records"].as_array();
  if (const json_array* arr = doc.if_array()) {
    // One element without a kind disqualifies the whole array. An empty array passes the loop, so
    // it comes back as an empty list and not as the note.
    for (const json_value& el : *arr)
      if (!el.is_object() || !el.contains("kind")) return std::nullopt;
    return *arr;
  }
  if (doc.is_object() && doc.contains("kind")) return json_array{doc};
  return std::nullopt;
}

// What the mappers need from the context, read once. The two reference members borrow their
// values, so a view must not outlive the call that built it.
struct context_view {
  std::string venue;
  std::string operation;
  std::optional<std::int64_t> receipt_ms;
  const json_value& received_at;
  const json_value& binding;
};

void perp_quotes(const json_value& doc, const context_view& ctx, json_array& out) {
  const json_array* arr = doc.if_array();
  if (!arr || arr->size() < 2) return;
  const json_array* universe = (*arr)[0]["universe"].if_array();
  const json_array* states = (*arr)[1].if_array();
  if (!(*arr)[0].is_object() || !universe || !states) return;
  // Names and states are paired by position, so the shorter list decides: three names and two
  // states give two records.
  const std::size_t n = std::min(universe->size(), states->size());
  for (std::size_t i = 0; i < n; ++i) {
    const json_value& contract = (*universe)[i];
    const json_value& state = (*states)[i];
    json_value r = json_value::object();
    r.set("kind", "perp_quote");
    r.set("venue", ctx.venue);
    r.set("asset", contract["name"]);
    r.set("unit", "unverified_contract_unit");
    r.set("mark_price", state["markPx"]);
    r.set("reference_price", state["oraclePx"]);
    r.set("indicative_funding_rate", state["funding"]);
    r.set("ts_ms", ms_or_null(ctx.receipt_ms));
    r.set("timestamp_kind", "received_only");
    out.push_back(std::move(r));
  }
}

void weather_observations(const json_value& doc, const context_view& ctx, json_array& out) {
  const json_array* features = doc["features"].if_array();
  if (!features) return;
  // A feature without properties still gives a record, with null in the fields it lacks.
  for (const json_value& f : *features) {
    const json_value& p = f["properties"];
    json_value r = json_value::object();
    r.set("kind", "weather_observation");
    r.set("venue", ctx.venue);
    r.set("station", p["station"]);
    r.set("observed_at", p["timestamp"]);
    r.set("temperature", p["temperature"]["value"]);
    r.set("temperature_unit", p["temperature"]["unitCode"]);
    r.set("received_at", ctx.received_at);
    r.set("settlement_label_verified", false);
    out.push_back(std::move(r));
  }
}

void ensemble_forecasts(const json_value& doc, const context_view& ctx, json_array& out) {
  const json_value& hourly = doc["hourly"];
  if (!hourly.is_object()) return;
  const json_array* times = hourly["time"].if_array();
  if (!times) return;
  for (std::size_t i = 0; i < times->size(); ++i) {
    json_value r = json_value::object();
    r.set("kind", "ensemble_forecast");
    r.set("venue", ctx.venue);
    r.set("valid_time", (*times)[i]);
    r.set("utc_offset_seconds", doc["utc_offset_seconds"]);
    r.set("temperature_members", read_forecast_members(hourly, i));
    r.set("temperature_units", doc["hourly_units"]);
    r.set("frozen_at_ms", ms_or_null(ctx.receipt_ms));
    r.set("model", "gfs_seamless");
    r.set("settlement_label_verified", false);
    out.push_back(std::move(r));
  }
}

void funding_records(const json_value& doc, const context_view& ctx, json_array& out) {
  const json_array* arr = doc.if_array();
  if (!arr) return;
  for (const json_value& el : *arr) {
    // The presence of the key decides, not its value: a null fundingRate still gives a record with
    // a null rate, while an element without the key gives none.
    if (!el.is_object() || !el.contains("fundingRate")) continue;
    json_value r = json_value::object();
    r.set("kind", "funding");
    r.set("venue", ctx.venue);
    r.set("asset", el["coin"]);
    r.set("unit", "contract_notional");
    r.set("interval", "1h");
    r.set("ts_ms", el["time"]);
    r.set("rate", el["fundingRate"]);
    out.push_back(std::move(r));
  }
}

struct book_choice {
  json_value bids, asks, market, time;
};

// Picks where the document keeps its two sides, market and time. A levels array is tested first
// and wins whatever the venue; kalshi without an orderbook_fp object falls through to the plain
// bids and asks at the end. A side left null here makes book_record drop the book.
book_choice choose_book_values(const json_value& doc, const context_view& ctx) {
  if (doc["levels"].is_array()) {
    return {doc["levels"].at(0), doc["levels"].at(1), doc["coin"], doc["time"]};
  }
  if (ctx.venue == "poly") return {doc["bids"], doc["asks"], doc["asset_id"], doc["timestamp"]};
  if (ctx.venue == "kalshi" && doc["orderbook_fp"].is_object()) {
    const json_value& fp = doc["orderbook_fp"];
    json_value asks;
    // A bid of 0.55 on the no side is an offer of 0.45 on the yes side. If one price cannot be
    // read, asks stays null and the whole book is given up, not shown with part of its asks.
    if (fp["no_dollars"].is_array()) {
      if (auto levels = complement_price_levels(fp["no_dollars"])) asks = levels_to_json(*levels);
    }
    return {fp["yes_dollars"], std::move(asks), ctx.binding["market"], json_value()};
  }
  if (ctx.venue == "kraken") {
    const json_object* result = doc["result"].if_object();
    if (!result || result->empty()) return {};
    const auto& [key, entry] = *result->begin();  // first key in byte order
    return {entry["bids"], entry["asks"], json_value(key), json_value()};
  }
  return {doc["bids"], doc["asks"], doc["market_id"], doc["timestamp"]};
}

void book_record(const json_value& doc, const context_view& ctx, json_array& out) {
  book_choice c = choose_book_values(doc, ctx);
  if (!c.bids.is_array() || !c.asks.is_array()) return;
  const std::optional<std::int64_t> source_ms = parse_time_value(c.time);
  const bool poly = ctx.venue == "poly";
  json_value r = json_value::object();
  r.set("kind", "book");
  r.set("venue", ctx.venue);
  r.set("market_id", std::move(c.market));
  r.set("event_id", poly ? doc["market"] : ctx.binding["event_id"]);
  const json_value& outcome = doc["outcome"];
  // The document's own outcome wins; when it is null or absent the request binding fills in.
  r.set("outcome", outcome.is_null() ? ctx.binding["outcome"] : outcome);
  r.set("bids", std::move(c.bids));
  r.set("asks", std::move(c.asks));
  r.set("snapshot", true);
  if (poly) {
    r.set("unit", "outcome_token");
  } else if (ctx.binding["unit"].is_string()) {
    r.set("unit", ctx.binding["unit"]);
  } else {
    r.set("unit", "unverified_contract_unit");
  }
  r.set("source_time_ms", ms_or_null(source_ms));
  // With 1700 from the source and 1500 at receipt, ts_ms is 1700. Without a source time it is
  // 1500, while source_time_ms stays null and timestamp_kind tells the two cases apart.
  r.set("ts_ms", ms_or_null(source_ms ? source_ms : ctx.receipt_ms));
  r.set("timestamp_kind", source_ms ? "upstream" : "receipt_only");
  r.set("quote_currency", ctx.binding["quote_currency"]);
  r.set("received_at", ctx.received_at);
  r.set("fees_bps", nullptr);
  r.set("rule_equivalence", "unverified");
  out.push_back(std::move(r));
}

void watched_market_rules(const json_value& doc, json_array& out) {
  const json_array* watched = doc["watched_markets"].if_array();
  if (!doc.is_object() || !watched) return;
  for (const json_value& el : *watched) {
    if (el.is_null()) {
      out.push_back(json_value(json_object{{"kind", json_value("rule")}}));
    } else if (el.is_object()) {
      json_value r = el;
      // Overwrites a kind the market already has, so an entry with id w and kind x becomes a rule
      // with id w.
      r.set("kind", "rule");
      out.push_back(std::move(r));
    }
    // Elements of any other type carry no market; they are skipped.
  }
}

}  // namespace

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the negative end so that the minimum value fits.
  std::int64_t acc = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int d = ch - '0';
    // Tested before the multiplication, because signed overflow is undefined. The division
    // truncates toward zero, which makes the bound exact: for d = 8 it is -922337203685477580, so
    // that acc passes and reaches the minimum; for d = 9 it is -922337203685477579, so the same
    // acc is refused.
    if (acc < (INT64_MIN + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
  // refused before the negation could overflow.
  if (acc == INT64_MIN) return std::nullopt;
  return -acc;
}

std::optional<std::int64_t> parse_time_value(const json_value& value) {
  if (value.is_number()) return value.as_i64();
  if (const auto s = value.if_string()) return parse_integer_text(*s);
  return std::nullopt;
}

std::optional<std::vector<computed_level>> complement_price_levels(const json_value& no_bids) {
  const json_array* levels = no_bids.if_array();
  if (!levels) return std::nullopt;
  const decimal one = decimal::from_int(1);
  std::vector<computed_level> out;
  out.reserve(levels->size());
  for (const json_value& level : *levels) {
    std::optional<decimal> price = read_decimal(level.at(0));
    // One bad price rejects all levels, since a partial list would look like a complete side.
    if (!price) return std::nullopt;
    // There is no range check on the result: 0.550 gives 0.450, and 1.25 gives -0.25.
    std::optional<decimal> complement = one.sub(*price);
    if (!complement) return std::nullopt;
    out.push_back({*complement, level.at(1)});
  }
  return out;
}

json_value levels_to_json(const std::vector<computed_level>& levels) {
  json_array out;
  out.reserve(levels.size());
  for (const computed_level& l : levels)
    out.push_back(json_value(json_array{json_value(l.price.to_string()), l.size}));
  return json_value(std::move(out));
}

json_value read_forecast_members(const json_value& hourly, std::size_t index) {
  json_value members = json_value::object();
  const json_object* series = hourly.if_object();
  if (!series) return members;
  for (const auto& [key, values] : *series) {
    // The prefix takes in the plain temperature_2m series as well as temperature_2m_member01; a
    // series such as rain is left out.
    if (!std::string_view(key).starts_with(kForecastSeriesPrefix)) continue;
    const json_array* arr = values.if_array();
    members.set(key, arr && arr->size() > index ? (*arr)[index] : json_value());
  }
  return members;
}

json_array normalize_source_response(const json_value& document, const json_value& context) {
  // Ends the call before the economics step and the watched markets, so a document of ready
  // records gains no extra ones.
  if (auto passed = pass_through(document)) return std::move(*passed);

  const json_value& received_at = context["received_at"];
  std::optional<std::int64_t> receipt_ms;
  if (const auto s = received_at.if_string()) receipt_ms = parse_rfc3339_ms(*s);
  const context_view ctx{text_or_empty(context["venue"]), text_or_empty(context["operation"]),
                         receipt_ms, received_at, context["request_binding"]};

  json_array out;
  // Stands outside the chain below: an economics operation still goes on to the mappers and the
  // rules, and its record stays first.
  if (is_economics_operation(ctx.operation))
    out.push_back(build_economics_observation(document, context));

  const std::string& op = ctx.operation;
  if ((op == "catalog" || op == "tickers") && (ctx.venue == "hl" || ctx.venue == "hip3")) {
    perp_quotes(document, ctx, out);
  } else if (op == "observations" && ctx.venue == "noaa") {
    weather_observations(document, ctx, out);
  } else if (op == "forecast" && ctx.venue == "open_meteo") {
    ensemble_forecasts(document, ctx, out);
  } else if (op == "funding") {
    funding_records(document, ctx, out);
  } else if (op == "book") {
    book_record(document, ctx, out);
  }

  watched_market_rules(document, out);

  if (out.empty()) {
    json_value note = json_value::object();
    note.set("kind", "source_document");
    note.set("venue", ctx.venue);
    note.set("operation", ctx.operation);
    note.set("note", kSourceDocumentNote);
    out.push_back(std::move(note));
  }
  return out;
}

}  // namespace varnoke
