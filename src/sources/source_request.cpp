/*
 * Turns a source, an operation and JSON parameters into the URL and, for a POST, the JSON body of
 * one request; nothing is sent here. build_source_request checks the pair against the catalog,
 * finds its row in a constant table and lets the row's kind choose the way: a GET template becomes
 * a URL, a POST template a body, and a provider row takes the caller's endpoint. Both fillers get
 * their values through read_value, where a placeholder's form decides the check. The first
 * placeholder that fails ends the build with its error text.
 */
#include "sources/source_request.h"

#include <array>
#include <limits>

#include "sources/source_catalog.h"

namespace varnoke {
namespace {

// Decides which row fields count: get uses host and target, post only the target, provider
// neither, since its URL comes from the parameters.
enum class request_kind { get, post, provider };

// One row of the request table. A GET target is the path and query with
// placeholders; a POST target lists the body members as "key=value" pieces
// separated by blanks. Placeholders, in reading order:
//   {name}          a required text parameter
//   {name?}         an optional text: any string, else the empty text
//   {name:u64}      a required text read as an unsigned 64-bit integer (a JSON number in a body)
//   {account:consent} the account of an account read (consent first)
struct request_row {
  std::string_view source;
  std::string_view operation;
  request_kind kind;
  std::string_view host;  // GET rows
  std::string_view target;
};

using enum request_kind;

// These bodies are shared between rows, so an edit reaches each row that names them; kHlBook, for
// one, serves hl, hip3 and hl_outcomes.
constexpr std::string_view kHlCatalog = "type=metaAndAssetCtxs";
constexpr std::string_view kHlBook = "type=l2Book coin={market}";
// The two times become JSON numbers through the u64 form, while coin stays a string.
constexpr std::string_view kHlFunding = "type=fundingHistory coin={market} startTime={start:u64} endTime={end:u64}";
constexpr std::string_view kHlUserFees = "type=userFees user={account:consent}";

// The size is fixed: a row too many fails to compile, but a removed row needs the 50 lowered, or
// an empty row is left at the end. Literal text in a GET target goes out as written, so it must
// already be valid in a URL.
constexpr std::array<request_row, 50> kRequestTable{{
    {"poly", "catalog", get, kPolymarketGammaHost, "/markets?active=true&closed=false&limit=20"},
    {"poly", "market", get, kPolymarketGammaHost, "/markets/slug/{market}"},
    {"poly", "book", get, kPolymarketClobHost, "/book?token_id={token}"},
    {"poly", "fees", get, kPolymarketClobHost, "/fee-rate?token_id={token}"},
    {"poly", "fee_schedule", get, kPolymarketGammaHost, "/markets/slug/{market}"},
    {"poly", "rewards", get, kPolymarketClobHost, "/rewards/markets/current"},
    {"poly_perps", "catalog", get, kPolymarketPerpsHost, "/v1/info/instruments"},
    {"poly_perps", "tickers", get, kPolymarketPerpsHost, "/v1/info/tickers"},
    {"poly_perps", "book", get, kPolymarketPerpsHost, "/v1/info/book?instrument_id={market}&depth=100"},
    {"poly_perps", "funding", get, kPolymarketPerpsHost,
     "/v1/info/funding?instrument_id={market}&start_timestamp={start}&end_timestamp={end}"},
    {"poly_perps", "fees", get, kPolymarketPerpsHost, "/v1/info/fees"},
    {"kalshi", "catalog", get, kKalshiHost, "/trade-api/v2/markets?status=open&limit=20"},
    {"kalshi", "market", get, kKalshiHost, "/trade-api/v2/markets/{market}"},
    {"kalshi", "book", get, kKalshiHost, "/trade-api/v2/markets/{market}/orderbook?depth=100"},
    {"kalshi", "series", get, kKalshiHost, "/trade-api/v2/series/{series}"},
    {"kalshi", "fee_changes", get, kKalshiHost,
     "/trade-api/v2/series/fee_changes?show_historical=true&series_ticker={series?}"},
    {"kalshi", "incentives", get, kKalshiHost, "/trade-api/v2/incentive_programs?status=active&limit=100"},
    {"kalshi_perps", "catalog", get, kKalshiHost, "/trade-api/v2/margin/markets"},
    {"kalshi_perps", "book", get, kKalshiHost, "/trade-api/v2/margin/markets/{market}/orderbook?depth=100"},
    {"kalshi_perps", "funding", get, kKalshiHost,
     "/trade-api/v2/margin/funding_rates/historical?start_ts={start}&end_ts={end}"},
    {"hl", "catalog", post, {}, kHlCatalog},
    {"hl", "tickers", post, {}, kHlCatalog},
    {"hl", "book", post, {}, kHlBook},
    {"hl", "funding", post, {}, kHlFunding},
    {"hl", "user_fees", post, {}, kHlUserFees},
    {"hip3", "deployers", post, {}, "type=perpDexs"},
    {"hip3", "catalog", post, {}, "type=metaAndAssetCtxs dex={dex}"},
    {"hip3", "book", post, {}, kHlBook},
    {"hip3", "funding", post, {}, kHlFunding},
    {"hip3", "user_fees", post, {}, kHlUserFees},
    {"hl_outcomes", "catalog", post, {}, "type=outcomeMeta"},
    {"hl_outcomes", "book", post, {}, kHlBook},
    {"kraken", "catalog", get, kKrakenHost, "/0/public/AssetPairs?aclass_base=tokenized_asset"},
    {"kraken", "book", get, kKrakenHost, "/0/public/Depth?pair={market}&count=25&asset_class=tokenized_asset"},
    {"kraken", "trades", get, kKrakenHost, "/0/public/Trades?pair={market}&count=1000&asset_class=tokenized_asset"},
    {"kraken", "fees", get, kKrakenHost, "/0/public/AssetPairs?aclass_base=tokenized_asset&info=fees&pair={market}"},
    {"raydium", "mint", get, kRaydiumHost, "/mint/ids?mints={mint}"},
    {"raydium", "quote", get, kRaydiumTransactionHost,
     "/compute/swap-base-in?inputMint={input_mint}&outputMint={output_mint}&amount={amount}"
     "&slippageBps={slippage_bps}&txVersion=V0"},
    {"xstocks", "asset", get, kXstocksIssuerHost, "/api/v2/public/assets/{market}"},
    {"xstocks", "multiplier", get, kXstocksIssuerHost, "/api/v2/public/assets/{market}/multiplier?network=Solana"},
    {"noaa", "station", get, kWeatherServiceHost, "/stations/{station}"},
    {"noaa", "observations", get, kWeatherServiceHost, "/stations/{station}/observations?limit=20"},
    {"open_meteo", "forecast", get, kOpenMeteoEnsembleHost,
     "/v1/ensemble?latitude={latitude}&longitude={longitude}&hourly=temperature_2m&models=gfs_seamless"},
    {"marketlens", "provider", provider, {}, {}},
    {"marketlens", "provider_file", provider, {}, {}},
    {"pmxt", "provider", provider, {}, {}},
    {"pmxt", "provider_file", provider, {}, {}},
    {"ethfi_account", "account", post, {}, "type=clearinghouseState user={account:consent}"},
    {"ethfi_account", "funding_ledger", post, {}, "type=userFunding user={account:consent} startTime={start:u64}"},
    {"ethfi_account", "user_fees", post, {}, kHlUserFees},
}};

// Answers the first match, or null if there is none. The pointer stays valid because the table has
// static storage.
const request_row* find_row(std::string_view source, std::string_view operation) {
  for (const auto& r : kRequestTable)
    if (r.source == source && r.operation == operation) return &r;
  return nullptr;
}

// Both views point into the table's own text, so a placeholder owns nothing.
struct placeholder {
  std::string_view name;
  std::string_view form;  // "", "?", "u64" or "consent"
};

// Splits the text between the braces: "series?" gives series and "?", "start:u64" gives start and
// "u64", and "market" gives an empty form.
placeholder read_placeholder(std::string_view inner) {
  if (!inner.empty() && inner.back() == '?') return {inner.substr(0, inner.size() - 1), "?"};
  const std::size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return {inner, ""};
  return {inner.substr(0, colon), inner.substr(colon + 1)};
}

std::string invalid_unsigned_error(std::string_view name) { return "invalid_" + std::string(name); }

// The value of one placeholder: a JSON string, or a number for "u64".
Result<json_value> read_value(const json_value& parameters, const placeholder& p) {
  // A missing or non-string value is no error here: fee_changes without a series goes out with an
  // empty series_ticker.
  if (p.form == "?") {
    const std::string* s = parameters[p.name].if_string();
    return json_value(s ? *s : std::string());
  }
  // The placeholder's name is not used in this form; require_account_consent reads fixed member
  // names.
  if (p.form == "consent") {
    auto account = require_account_consent(parameters);
    if (!account) return fail(account.error());
    return json_value(std::move(*account));
  }
  auto text = required_text_parameter(parameters, p.name);
  if (!text) return fail(text.error());
  if (p.form == "u64") {
    auto n = parse_unsigned_text(*text);
    if (!n) return fail(invalid_unsigned_error(p.name));
    // Written anew from the parsed value, so "+007" becomes 7. Passing it as text avoids a detour
    // through a double, which cannot hold every 64-bit integer.
    return json_value::number_from_text(std::to_string(*n));
  }
  // A form without a branch above ends here as plain text, so a new form needs its own branch.
  return json_value(std::move(*text));
}

// A path segment of exactly "." or ".." would be resolved away by the URL
// parser and change the path the request goes to: it counts as missing.
bool is_dot_segment(std::string_view value) { return value == "." || value == ".."; }

// Copies the literal text up to each brace and puts the encoded value in its place. With market
// "a/b", "/markets/slug/{market}" gives "/markets/slug/a%2Fb", so a value cannot add a path
// segment.
Result<std::string> fill_get_target(std::string_view target, const json_value& parameters) {
  std::string out;
  std::size_t at = 0;
  while (at < target.size()) {
    const std::size_t open = target.find('{', at);
    if (open == std::string_view::npos) {
      out.append(target.substr(at));
      break;
    }
    out.append(target.substr(at, open - at));
    // Every opening brace in the table must have its closing one, because the search result is
    // used unchecked.
    const std::size_t close = target.find('}', open);
    const placeholder p = read_placeholder(target.substr(open + 1, close - open - 1));
    auto value = read_value(parameters, p);
    if (!value) return fail(value.error());
    // The table's GET rows use only the plain and "?" forms, and both yield JSON strings.
    const std::string& text = value->as_string();
    // Without a "?", find answers npos, the largest value, and the whole target counts as path. A
    // "{name?}" placed in the path would itself end the path for the placeholders after it, so the
    // rows use that form only in the query.
    const bool in_path = target.find('?') > open;  // the query begins at the target's first "?"
    // Encoding would not help here, since encode_query_value leaves dots as they are.
    if (in_path && is_dot_segment(text)) return fail("missing_parameter:" + std::string(p.name));
    out.append(encode_query_value(text));
    at = close + 1;
  }
  return out;
}

// Cuts the target at blanks and each piece at its first "=", so "type=l2Book coin={market}" with
// market BTC gives type "l2Book" and coin "BTC". Literal values therefore cannot contain a blank;
// parameter values can, as they are filled in after the cut.
Result<json_value> fill_post_body(std::string_view target, const json_value& parameters) {
  json_value body = json_value::object();
  std::size_t at = 0;
  while (at < target.size()) {
    std::size_t end = target.find(' ', at);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view piece = target.substr(at, end - at);
    const std::size_t eq = piece.find('=');
    const std::string key(piece.substr(0, eq));
    const std::string_view value = piece.substr(eq + 1);
    if (!value.empty() && value.front() == '{') {
      // Drops the first and last character as the braces, so a placeholder must be the whole value
      // of its piece.
      auto filled = read_value(parameters, read_placeholder(value.substr(1, value.size() - 2)));
      if (!filled) return fail(filled.error());
      body.set(key, std::move(*filled));
    } else {
      body.set(key, json_value(value));
    }
    // After the last piece this lands one past the size, which ends the loop.
    at = end + 1;
  }
  return body;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Absent, non-string, empty and oversized values all answer the same code. A JSON number is not
// converted to text.
Result<std::string> required_text_parameter(const json_value& parameters, std::string_view name) {
  const std::string* s = parameters[name].if_string();
  if (!s || s->empty() || s->size() > kMaxParameterBytes) return fail("missing_parameter:" + std::string(name));
  return *s;
}

// Consent is tested before the account is read, so without it the answer does not depend on the
// account given.
Result<std::string> require_account_consent(const json_value& parameters) {
  if (!parameters["account_consent"].is_true()) return fail("account_consent_required");
  auto account = required_text_parameter(parameters, "account");
  if (!account) return account;
  // "0x" and 40 hex digits of either case make 42 characters. The loop runs only while the text is
  // well formed, so a wrong length or prefix skips it.
  bool well_formed = account->size() == 42 && account->starts_with("0x");
  for (std::size_t i = 2; well_formed && i < account->size(); ++i) well_formed = is_hex_digit((*account)[i]);
  if (!well_formed) return fail("invalid_account");
  return account;
}

// Encodes as HTML forms do, where a blank becomes "+": "a b&c" gives "a+b%26c".
std::string encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned so that bytes above 127 give table indexes from 0 to 15: 0xC3 splits into 12
  // and 3 and becomes "%C3".
  for (unsigned char b : text) {
    const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                      b == '-' || b == '.' || b == '_';
    if (kept) {
      out.push_back(static_cast<char>(b));
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Takes one optional "+" and then digits only; an empty text, a lone "+", a minus sign or a blank
// gives nullopt.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication because unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a digit 5 still fits and gives the maximum, 18446744073709551615; for a
    // digit 6 the bound drops to 1844674407370955160 and the text is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<source_request> build_source_request(std::string_view source_id, std::string_view operation,
                                            const json_value& parameters) {
  const auto entry = find_source(source_id);
  if (!entry) return fail("unknown_source");
  // The catalog decides first: a table row alone does not open an operation, and a listed
  // operation without a row answers the same code.
  bool listed = false;
  for (const auto& op : entry->operations) listed = listed || op == operation;
  const request_row* row = listed ? find_row(source_id, operation) : nullptr;
  if (!row) return fail("unsupported_operation");

  switch (row->kind) {
    case request_kind::get: {
      auto target = fill_get_target(row->target, parameters);
      if (!target) return fail(target.error());
      return source_request{"https://" + std::string(row->host) + *target, std::nullopt};
    }
    case request_kind::post: {
      auto body = fill_post_body(row->target, parameters);
      if (!body) return fail(body.error());
      // All post rows share this one URL; the type member of the body tells the requests apart.
      return source_request{"https://" + std::string(kHyperliquidHost) + "/info", std::move(*body)};
    }
    case request_kind::provider: {
      auto endpoint = required_text_parameter(parameters, "endpoint");
      if (!endpoint) return fail(endpoint.error());
      // The endpoint goes out exactly as given, with no path or query added, so the operation name
      // leaves no trace in the request.
      return source_request{std::move(*endpoint), std::nullopt};
    }
  }
  // Reached only if kind holds none of the three values above.
  return fail("unsupported_operation");
}

}  // namespace varnoke
