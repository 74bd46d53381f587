/*
 * Pins the request builder to literal expectations. One shared parameter object goes through a
 * table of source and operation pairs, where each resulting URL and body must equal the row's
 * text, and the pairs tried must then equal those the catalogue lists. Further tests fix the exact
 * error for bad input, including which error wins when two apply, and the results at the length
 * and number limits. The encoder, the text check and the number parser are also called directly,
 * so a failure in them can be told from one in the table. The tests share no changing state.
 */
#include "sources/source_request.h"

#include <gtest/gtest.h>

#include <set>

#include "sources/source_catalog.h"

namespace varnoke {
namespace {

// "0x" and exactly 40 hexadecimal digits, the one length the account check accepts. The mixed
// letter case makes any folding to upper or lower case show up as a mismatch.
const std::string kAccount = "0xAbCdEf0123456789abcdef0123456789ABCDEF01";

// Built member by member through set, so a case can leave a parameter out or give it the wrong
// JSON type, which the refusal tests depend on.
json_value params(std::initializer_list<std::pair<std::string, json_value>> members) {
  json_value v = json_value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

// Every parameter any row reads, each with a value that shows its encoding.
json_value all_parameters() {
  // The space, slash, ampersand and plus each change under form encoding: "m 1/x" becomes
  // "m+1%2Fx" and "S&P" becomes "S%26P". "+0042" shows two treatments, since a query carries it as
  // "%2B0042" while a Hyperliquid body carries the number 42. The endpoint holds a raw space
  // because the provider rows expect it back unchanged. The consent must be a JSON boolean; the
  // text "true" is refused.
  return params({{"market", "m 1/x"},
                 {"token", "t1"},
                 {"series", "S&P"},
                 {"start", "+0042"},
                 {"end", "99"},
                 {"dex", "dx"},
                 {"mint", "mint1"},
                 {"input_mint", "in"},
                 {"output_mint", "out"},
                 {"amount", "1000"},
                 {"slippage_bps", "50"},
                 {"station", "KNYC"},
                 {"latitude", "40.7"},
                 {"longitude", "-74.0"},
                 {"endpoint", "https://data.example.com/v1?x=1 2"},
                 {"account_consent", true},
                 {"account", kAccount}});
}

// The host is a string_view, which is copied to a string before it can be joined with +. The
// expected host follows the shared constant, so the rows themselves spell out just the path and
// query.
std::string host_url(std::string_view host, std::string_view rest) { return "https://" + std::string(host) + std::string(rest); }

// The url and body are owning strings because many are joined at run time, from a host or from the
// account. An empty body asserts that the request has no body at all, which is what makes it a
// GET.
struct row {
  const char* source;
  const char* operation;
  std::string url;
  std::string body;  // compact JSON; empty for GET
};

// A new operation needs a row here as well as a catalogue entry, and the count below must move
// with it.
TEST(SourceRequest, TheFiftyRowsOfTheTable) {
  // The rows that post to this host share one URL, so their body alone tells the operations apart.
  const std::string hl = host_url(kHyperliquidHost, "/info");
  // Members stand in name order because the comparison is on serialized text. The market appears
  // as the raw "m 1/x", since percent encoding belongs to URLs and not to JSON, and "+0042" has
  // become the number 42 without its sign or zeros.
  const std::string funding = R"({"coin":"m 1/x","endTime":99,"startTime":42,"type":"fundingHistory"})";
  // The raw string stops just after the opening quote of the user value; the account is spliced in
  // and the last piece closes the quote and the object.
  const std::string user_fees = R"({"type":"userFees","user":")" + kAccount + "\"}";
  // A value is encoded the same way in a path segment and in a query, so "m 1/x" gives "m+1%2Fx"
  // in both. Fixed query parts such as the limits and depths are part of the expectation too. The
  // order of the rows has no effect on the result.
  const row rows[] = {
      {"poly", "catalog", host_url(kPolymarketGammaHost, "/markets?active=true&closed=false&limit=20"), ""},
      {"poly", "market", host_url(kPolymarketGammaHost, "/markets/slug/m+1%2Fx"), ""},
      {"poly", "book", host_url(kPolymarketClobHost, "/book?token_id=t1"), ""},
      {"poly", "fees", host_url(kPolymarketClobHost, "/fee-rate?token_id=t1"), ""},
      {"poly", "fee_schedule", host_url(kPolymarketGammaHost, "/markets/slug/m+1%2Fx"), ""},
      {"poly", "rewards", host_url(kPolymarketClobHost, "/rewards/markets/current"), ""},
      {"poly_perps", "catalog", host_url(kPolymarketPerpsHost, "/v1/info/instruments"), ""},
      {"poly_perps", "tickers", host_url(kPolymarketPerpsHost, "/v1/info/tickers"), ""},
      {"poly_perps", "book", host_url(kPolymarketPerpsHost, "/v1/info/book?instrument_id=m+1%2Fx&depth=100"), ""},
      {"poly_perps", "funding",
       host_url(kPolymarketPerpsHost, "/v1/info/funding?instrument_id=m+1%2Fx&start_timestamp=%2B0042&end_timestamp=99"),
       ""},
      {"poly_perps", "fees", host_url(kPolymarketPerpsHost, "/v1/info/fees"), ""},
      {"kalshi", "catalog", host_url(kKalshiHost, "/trade-api/v2/markets?status=open&limit=20"), ""},
      {"kalshi", "market", host_url(kKalshiHost, "/trade-api/v2/markets/m+1%2Fx"), ""},
      {"kalshi", "book", host_url(kKalshiHost, "/trade-api/v2/markets/m+1%2Fx/orderbook?depth=100"), ""},
      {"kalshi", "series", host_url(kKalshiHost, "/trade-api/v2/series/S%26P"), ""},
      {"kalshi", "fee_changes",
       host_url(kKalshiHost, "/trade-api/v2/series/fee_changes?show_historical=true&series_ticker=S%26P"), ""},
      {"kalshi", "incentives", host_url(kKalshiHost, "/trade-api/v2/incentive_programs?status=active&limit=100"),
       ""},
      {"kalshi_perps", "catalog", host_url(kKalshiHost, "/trade-api/v2/margin/markets"), ""},
      {"kalshi_perps", "book", host_url(kKalshiHost, "/trade-api/v2/margin/markets/m+1%2Fx/orderbook?depth=100"),
       ""},
      {"kalshi_perps", "funding",
       host_url(kKalshiHost, "/trade-api/v2/margin/funding_rates/historical?start_ts=%2B0042&end_ts=99"), ""},
      {"hl", "catalog", hl, R"({"type":"metaAndAssetCtxs"})"},
      {"hl", "tickers", hl, R"({"type":"metaAndAssetCtxs"})"},
      {"hl", "book", hl, R"({"coin":"m 1/x","type":"l2Book"})"},
      {"hl", "funding", hl, funding},
      {"hl", "user_fees", hl, user_fees},
      {"hip3", "deployers", hl, R"({"type":"perpDexs"})"},
      {"hip3", "catalog", hl, R"({"dex":"dx","type":"metaAndAssetCtxs"})"},
      {"hip3", "book", hl, R"({"coin":"m 1/x","type":"l2Book"})"},
      {"hip3", "funding", hl, funding},
      {"hip3", "user_fees", hl, user_fees},
      {"hl_outcomes", "catalog", hl, R"({"type":"outcomeMeta"})"},
      {"hl_outcomes", "book", hl, R"({"coin":"m 1/x","type":"l2Book"})"},
      {"kraken", "catalog", host_url(kKrakenHost, "/0/public/AssetPairs?aclass_base=tokenized_asset"), ""},
      {"kraken", "book", host_url(kKrakenHost, "/0/public/Depth?pair=m+1%2Fx&count=25&asset_class=tokenized_asset"),
       ""},
      {"kraken", "trades",
       host_url(kKrakenHost, "/0/public/Trades?pair=m+1%2Fx&count=1000&asset_class=tokenized_asset"), ""},
      {"kraken", "fees",
       host_url(kKrakenHost, "/0/public/AssetPairs?aclass_base=tokenized_asset&info=fees&pair=m+1%2Fx"), ""},
      {"raydium", "mint", host_url(kRaydiumHost, "/mint/ids?mints=mint1"), ""},
      {"raydium", "quote",
       host_url(kRaydiumTransactionHost,
                "/compute/swap-base-in?inputMint=in&outputMint=out&amount=1000&slippageBps=50&txVersion=V0"),
       ""},
      {"xstocks", "asset", host_url(kXstocksIssuerHost, "/api/v2/public/assets/m+1%2Fx"), ""},
      {"xstocks", "multiplier", host_url(kXstocksIssuerHost, "/api/v2/public/assets/m+1%2Fx/multiplier?network=Solana"),
       ""},
      {"noaa", "station", host_url(kWeatherServiceHost, "/stations/KNYC"), ""},
      {"noaa", "observations", host_url(kWeatherServiceHost, "/stations/KNYC/observations?limit=20"), ""},
      {"open_meteo", "forecast",
       host_url(kOpenMeteoEnsembleHost,
                "/v1/ensemble?latitude=40.7&longitude=-74.0&hourly=temperature_2m&models=gfs_seamless"),
       ""},
      {"marketlens", "provider", "https://data.example.com/v1?x=1 2", ""},
      {"marketlens", "provider_file", "https://data.example.com/v1?x=1 2", ""},
      {"pmxt", "provider", "https://data.example.com/v1?x=1 2", ""},
      {"pmxt", "provider_file", "https://data.example.com/v1?x=1 2", ""},
      {"ethfi_account", "account", hl, (R"({"type":"clearinghouseState","user":")" + kAccount + "\"}")},
      {"ethfi_account", "funding_ledger", hl,
       (R"({"startTime":42,"type":"userFunding","user":")" + kAccount + "\"}")},
      {"ethfi_account", "user_fees", hl, user_fees},
  };
  // Guards the size of the table. A duplicated row would keep the count at 50 but collapse in the
  // set below, and the final comparison would then find a pair missing.
  ASSERT_EQ(std::size(rows), 50u);
  std::set<std::pair<std::string, std::string>> covered;
  const json_value p = all_parameters();
  for (const auto& r : rows) {
    // Names the pair in any failure message, as the loop would otherwise report the same source
    // line for every row.
    SCOPED_TRACE(std::string(r.source) + " " + r.operation);
    auto request = build_source_request(r.source, r.operation, p);
    // Must be an ASSERT: the lines below dereference the result, which is not allowed when it
    // holds an error. A failure here ends the whole test, so later rows go untried.
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->url, r.url);
    if (!r.body.empty()) {
      ASSERT_TRUE(request->body.has_value());
      // Comparing the text rather than the values also fixes how numbers are written, for example
      // 42 and not "42".
      EXPECT_EQ(to_compact_json(*request->body), r.body);
    } else {
      // Presence of the optional selects POST, so even an empty JSON object here would change the
      // method sent.
      EXPECT_FALSE(request->body.has_value());
    }
    covered.insert({r.source, r.operation});
  }
  // The table covers exactly the catalogue's pairs.
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& e : source_catalog())
    for (const auto& op : e.operations) listed.insert({e.id, op});
  // Equality works in both directions: it fails for a catalogue pair that has no row and for a row
  // whose pair the catalogue does not list.
  EXPECT_EQ(covered, listed);
}

// Several cases carry two faults to fix the order of the checks. Funding with only start "x"
// reports the missing market before the bad start, and the account ledger with the same start
// reports the absent consent before either the account or the start.
TEST(SourceRequest, RefusalsAndTheirOrder) {
  // One byte over the limit of 1023, so it is refused with the same error as an absent value.
  const std::string long_text(1024, 'a');
  struct refusal {
    const char* source;
    const char* operation;
    json_value parameters;
    const char* error;
  };
  // Null or array parameters read as having no members, so they give the missing-parameter error.
  // An empty start counts as missing, while "-1", "1.5", "++1" and 2^64 are present but invalid.
  // The bad accounts are an upper-case "0X" prefix, 39 digits, 41 digits, and the right length
  // with "g" as the last digit. "Poly" shows that source names are matched by exact case.
  const refusal cases[] = {
      {"nope", "book", all_parameters(), "unknown_source"},
      {"Poly", "book", all_parameters(), "unknown_source"},
      {"poly", "tickers", all_parameters(), "unsupported_operation"},
      {"poly", "", all_parameters(), "unsupported_operation"},
      {"poly", "book", json_value(), "missing_parameter:token"},
      {"poly", "book", json_value::array(), "missing_parameter:token"},
      {"poly", "book", params({{"market", "m"}}), "missing_parameter:token"},
      {"poly", "book", params({{"token", 123}}), "missing_parameter:token"},
      {"poly", "book", params({{"token", ""}}), "missing_parameter:token"},
      {"poly", "book", params({{"token", long_text}}), "missing_parameter:token"},
      {"raydium", "quote", params({{"input_mint", "a"}, {"amount", "1"}}), "missing_parameter:output_mint"},
      // A whole path segment of "." or ".." would be resolved away.
      {"kalshi", "book", params({{"market", ".."}}), "missing_parameter:market"},
      {"noaa", "observations", params({{"station", "."}}), "missing_parameter:station"},
      {"hl", "funding", params({{"market", "BTC"}, {"start", ""}, {"end", "1"}}), "missing_parameter:start"},
      {"hl", "funding", params({{"market", "BTC"}, {"start", "-1"}, {"end", "1"}}), "invalid_start"},
      {"hl", "funding", params({{"market", "BTC"}, {"start", "1.5"}, {"end", "1"}}), "invalid_start"},
      {"hl", "funding", params({{"market", "BTC"}, {"start", "18446744073709551616"}, {"end", "1"}}), "invalid_start"},
      {"hl", "funding", params({{"market", "BTC"}, {"start", "++1"}, {"end", "1"}}), "invalid_start"},
      {"hl", "funding", params({{"market", "BTC"}, {"start", "1"}, {"end", " 2"}}), "invalid_end"},
      {"hl", "funding", params({{"start", "x"}}), "missing_parameter:market"},
      {"hl", "user_fees", params({{"account_consent", "true"}, {"account", kAccount}}), "account_consent_required"},
      {"hl", "user_fees", params({{"account_consent", 1}, {"account", kAccount}}), "account_consent_required"},
      {"hip3", "user_fees", params({{"account_consent", true}}), "missing_parameter:account"},
      {"hl", "user_fees", params({{"account_consent", true}, {"account", "0X" + kAccount.substr(2)}}), "invalid_account"},
      {"hl", "user_fees", params({{"account_consent", true}, {"account", kAccount.substr(0, 41)}}), "invalid_account"},
      {"hl", "user_fees", params({{"account_consent", true}, {"account", kAccount + "0"}}), "invalid_account"},
      {"hl", "user_fees", params({{"account_consent", true}, {"account", kAccount.substr(0, 41) + "g"}}),
       "invalid_account"},
      {"ethfi_account", "funding_ledger", params({{"start", "x"}}), "account_consent_required"},
      {"ethfi_account", "funding_ledger", params({{"account_consent", true}, {"account", kAccount}}),
       "missing_parameter:start"},
      {"pmxt", "provider", params({{"endpoint", ""}}), "missing_parameter:endpoint"},
  };
  for (const auto& c : cases) {
    // The parameters are printed as well, because many cases share one source and operation.
    SCOPED_TRACE(std::string(c.source) + " " + c.operation + " " + to_compact_json(c.parameters));
    // The whole result is compared, so an unexpected success fails like a wrong error does, and
    // the loop can go on to the next case without dereferencing anything.
    EXPECT_EQ(build_source_request(c.source, c.operation, c.parameters), fail(c.error));
  }
}

TEST(SourceRequest, ValuesAtTheirBounds) {
  // The longest text accepted. Its letters need no encoding, so the URL must end with it
  // unchanged.
  const std::string max_text(1023, 't');
  auto r = build_source_request("poly", "book", params({{"token", max_text}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->url.ends_with(max_text));
  // Start and end of the Hyperliquid family are numbers in their plain text.
  r = build_source_request("hl", "funding",
                           params({{"market", "BTC"}, {"start", "18446744073709551615"}, {"end", "0"}}));
  // 18446744073709551615 is 2^64 - 1, beyond both a signed 64-bit integer and the exact range of a
  // double, so the text comparison below would expose any rounding. The end of 0 lies before the
  // start, which shows that the two are not compared with each other.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(to_compact_json(*r->body),
            R"({"coin":"BTC","endTime":0,"startTime":18446744073709551615,"type":"fundingHistory"})");
  // Texts of the other funding rows are not parsed.
  r = build_source_request("kalshi_perps", "funding", params({{"start", "abc"}, {"end", "-1"}}));
  ASSERT_TRUE(r.has_value());
  // Both values consist of bytes that the encoding leaves alone, so they arrive exactly as given.
  EXPECT_TRUE(r->url.ends_with("?start_ts=abc&end_ts=-1"));
  // The optional kalshi series: any string, no bound; else empty.
  for (const json_value& p : {json_value(), params({{"series", 5}}), params({{"series", ""}})}) {
    // Null parameters, a number and an empty string all leave the value blank; the number 5 is not
    // turned into text.
    r = build_source_request("kalshi", "fee_changes", p);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->url.ends_with("series_ticker=")) << r->url;
  }
  // The length is well past the 1023 bytes allowed for a required parameter, and the text must
  // still arrive whole.
  r = build_source_request("kalshi", "fee_changes", params({{"series", std::string(2000, 'K')}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->url.ends_with(std::string(2000, 'K')));
  // A dot segment inside a query value, or dots within a segment, are plain values.
  r = build_source_request("kraken", "book", params({{"market", ".."}}));
  ASSERT_TRUE(r.has_value());
  // The trailing "&" proves that the value ended right after the two dots.
  EXPECT_NE(r->url.find("pair=..&"), std::string::npos);
  r = build_source_request("kalshi", "market", params({{"market", "..."}}));
  ASSERT_TRUE(r.has_value());
  // Three dots form an ordinary segment; only "." and ".." have a special meaning in a path.
  EXPECT_TRUE(r->url.ends_with("/markets/..."));
  // The account keeps its letter case.
  r = build_source_request("hl", "user_fees", params({{"account_consent", true}, {"account", kAccount}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r->body)["user"], json_value(kAccount));
}

TEST(SourceRequest, EncodeQueryValue) {
  // The inputs are strings with a stored length, which lets a zero byte take part; that case
  // passes its length of 2 because a plain literal would end at the zero. Encoding works on bytes,
  // so a two-byte UTF-8 letter yields two escapes. A space turns into "+" and a real "+" into
  // "%2B", which keeps them distinct, and "~" is escaped although "-", "." and "_" are not.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a b/c", "a+b%2Fc"},
      {"*-._", "*-._"},
      {"~", "%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {"+&=?#%", "%2B%26%3D%3F%23%25"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"AZaz09", "AZaz09"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_query_value(in), out) << in;
}

TEST(SourceRequest, RequiredTextAndUnsignedTexts) {
  EXPECT_EQ(required_text_parameter(params({{"m", " x "}}), "m"), " x ");  // kept as it is
  // A member of the wrong type gives the same error as an absent one, so a caller cannot tell the
  // two apart.
  for (const json_value& v : {json_value(), json_value(true), json_value::array(), json_value::object()}) {
    EXPECT_EQ(required_text_parameter(params({{"m", v}}), "m"), fail("missing_parameter:m"));
  }
  // Leading zeros do not switch to octal: the digits are read as decimal 42.
  EXPECT_EQ(parse_unsigned_text("+0042"), 42u);
  EXPECT_EQ(parse_unsigned_text("18446744073709551615"), 18446744073709551615u);
  // None of these is read in part: "1e3" does not stop at 1 and "0x10" does not stop at 0. A lone
  // sign has no digits, blanks are not trimmed, and the long number is 2^64, one past the largest
  // value.
  for (const char* bad : {"", "+", "-1", "1.0", "1e3", " 1", "18446744073709551616", "0x10"}) {
    EXPECT_EQ(parse_unsigned_text(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace varnoke
