/*
 * Runs JSON texts through the normalizer and compares the compact JSON that comes back, character
 * for character. Three tests are tables of document, context and wanted text built on the shared
 * helpers; the economics test looks at single records, and the last test calls the time and price
 * functions directly. Object keys stand in sorted order in the wanted texts, whatever order the
 * mapper set them in.
 */
#include "import/normalizer.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

// Bad JSON in a case is recorded as a failure, but null is returned and the test goes on, so the
// remaining cases still run.
json_value doc(std::string_view text) {
  Result<json_value> v = parse_strict_json(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v ? *v : json_value();
}

std::string normalize(std::string_view document, std::string_view context) {
  return to_compact_json(json_value(normalize_source_response(doc(document), doc(context))));
}

// A literal copy of the text the normalizer takes from kSourceDocumentNote; changing one without
// the other fails each case that expects the note.
constexpr std::string_view kNote =
    "Raw source preserved; no validated analytical mapping for this response.";

// The wanted output when nothing maps. Venue and operation are pasted in unescaped, so they must
// not hold quotes or backslashes.
std::string note(std::string_view venue, std::string_view op) {
  return R"([{"kind":"source_document","note":")" + std::string(kNote) + R"(","operation":")" +
         std::string(op) + R"(","venue":")" + std::string(venue) + R"("}])";
}

// received_at 1970-01-01T00:00:01.5Z is 1500 ms.
constexpr std::string_view kRecv = R"("received_at":"1970-01-01T00:00:01.500Z")";

TEST(Normalizer, PassesRecordsThroughAndFallsBackToTheNote) {
  struct tc {
    std::string document, context, want;
  };
  // A records array passes even with bare numbers in it, and an empty array stays empty although
  // fees is an economics operation. One element without a kind stops the pass-through, as does a
  // records member that is an object. A numeric venue and a null context both end as empty text in
  // the note. In the last case the funding row is ignored, because the operation is catalog and
  // the one-element array is too short for quotes.
  const tc cases[] = {
      {R"({"records":[1,2],"kind":"x"})", "{}", "[1,2]"},
      {"[]", R"({"operation":"fees"})", "[]"},
      {R"([{"kind":"a"},{"kind":"b","v":1}])", "{}", R"([{"kind":"a"},{"kind":"b","v":1}])"},
      {R"([{"kind":"a"},{"v":1}])", R"({"venue":"x","operation":"file"})", note("x", "file")},
      {R"({"kind":"payoff","payouts":["1"]})", "{}", R"([{"kind":"payoff","payouts":["1"]}])"},
      {R"({"records":{"a":1}})", R"({"venue":5})", note("", "")},
      {"{}", "null", note("", "")},
      {R"({"a":1})", R"({"venue":"poly","operation":"catalog"})", note("poly", "catalog")},
      {R"([{"fundingRate":"0.1"}])", R"({"venue":"hl","operation":"catalog"})", note("hl", "catalog")},
  };
  for (const tc& c : cases) EXPECT_EQ(normalize(c.document, c.context), c.want) << c.document;
}

TEST(Normalizer, MapsQuotesObservationsForecastsAndFunding) {
  struct tc {
    std::string document, context, want;
  };
  // Three names against two states give two quotes, so SOL is missing. The feature 7 has no
  // properties and yields a record of nulls. The forecast has three hours but two values per
  // temperature series, so h2 gets null members, and rain never shows up. Of the four funding
  // elements, the one without a rate key and the number 3 are skipped, while the null rate is
  // kept. Where the context has no received_at, the receipt times are null.
  const tc cases[] = {
      {R"([{"universe":[{"name":"BTC"},{"name":"ETH"},{"name":"SOL"}]},[{"markPx":"1.0","oraclePx":"1.1","funding":"0.01"},{"markPx":2}]])",
       std::string(R"({"venue":"hl","operation":"catalog",)") + std::string(kRecv) + "}",
       R"([{"asset":"BTC","indicative_funding_rate":"0.01","kind":"perp_quote","mark_price":"1.0","reference_price":"1.1","timestamp_kind":"received_only","ts_ms":1500,"unit":"unverified_contract_unit","venue":"hl"},)"
       R"({"asset":"ETH","indicative_funding_rate":null,"kind":"perp_quote","mark_price":2,"reference_price":null,"timestamp_kind":"received_only","ts_ms":1500,"unit":"unverified_contract_unit","venue":"hl"}])"},
      {R"([{"universe":[{"name":"X"}]},[{}]])", R"({"venue":"hip3","operation":"tickers"})",
       R"([{"asset":"X","indicative_funding_rate":null,"kind":"perp_quote","mark_price":null,"reference_price":null,"timestamp_kind":"received_only","ts_ms":null,"unit":"unverified_contract_unit","venue":"hip3"}])"},
      {R"({"features":[{"properties":{"station":"S","timestamp":"t","temperature":{"value":1.5,"unitCode":"degC"}}},7]})",
       std::string(R"({"venue":"noaa","operation":"observations",)") + std::string(kRecv) + "}",
       R"([{"kind":"weather_observation","observed_at":"t","received_at":"1970-01-01T00:00:01.500Z","settlement_label_verified":false,"station":"S","temperature":1.5,"temperature_unit":"degC","venue":"noaa"},)"
       R"({"kind":"weather_observation","observed_at":null,"received_at":"1970-01-01T00:00:01.500Z","settlement_label_verified":false,"station":null,"temperature":null,"temperature_unit":null,"venue":"noaa"}])"},
      {R"({"utc_offset_seconds":0,"hourly_units":{"t":"C"},"hourly":{"time":["h0","h1","h2"],"temperature_2m":[1,2],"temperature_2m_member01":[3,4],"rain":[9,9,9]}})",
       R"({"venue":"open_meteo","operation":"forecast"})",
       R"([{"frozen_at_ms":null,"kind":"ensemble_forecast","model":"gfs_seamless","settlement_label_verified":false,"temperature_members":{"temperature_2m":1,"temperature_2m_member01":3},"temperature_units":{"t":"C"},"utc_offset_seconds":0,"valid_time":"h0","venue":"open_meteo"},)"
       R"({"frozen_at_ms":null,"kind":"ensemble_forecast","model":"gfs_seamless","settlement_label_verified":false,"temperature_members":{"temperature_2m":2,"temperature_2m_member01":4},"temperature_units":{"t":"C"},"utc_offset_seconds":0,"valid_time":"h1","venue":"open_meteo"},)"
       R"({"frozen_at_ms":null,"kind":"ensemble_forecast","model":"gfs_seamless","settlement_label_verified":false,"temperature_members":{"temperature_2m":null,"temperature_2m_member01":null},"temperature_units":{"t":"C"},"utc_offset_seconds":0,"valid_time":"h2","venue":"open_meteo"}])"},
      {R"([{"coin":"BTC","time":1700000000000,"fundingRate":"0.0001"},{"coin":"ETH"},3,{"fundingRate":null}])",
       R"({"venue":"kalshi_perps","operation":"funding"})",
       R"([{"asset":"BTC","interval":"1h","kind":"funding","rate":"0.0001","ts_ms":1700000000000,"unit":"contract_notional","venue":"kalshi_perps"},)"
       R"({"asset":null,"interval":"1h","kind":"funding","rate":null,"ts_ms":null,"unit":"contract_notional","venue":"kalshi_perps"}])"},
  };
  for (const tc& c : cases) EXPECT_EQ(normalize(c.document, c.context), c.want) << c.document;
}

TEST(Normalizer, BuildsBooksPerVenue) {
  // A fragment without outer braces, to be spliced into a context object. In the first poly case
  // its event_id and unit lose to the document's market and the fixed outcome_token, while outcome
  // and quote_currency are taken from it. Its market is used by the kalshi case.
  const std::string binding =
      R"("request_binding":{"market":"KX-1","event_id":"E","outcome":"yes","unit":"contract","quote_currency":"USD"})";
  struct tc {
    std::string document, context, want;
  };
  // The first poly case has both times, and 1700 from the document beats the receipt time of 1500.
  // The kalshi and kraken books have neither, so ts_ms is null although timestamp_kind still says
  // receipt_only. The hl case carries the smallest 64-bit time through unchanged; of its watched
  // markets the object has its kind replaced, null becomes a bare rule and the text is dropped.
  const tc cases[] = {
      // poly: digit-text timestamp is upstream time; unit fixed; event from the document
      {R"({"bids":[["0.4","10"]],"asks":[],"asset_id":"tok","timestamp":"1700","market":"0xm"})",
       R"({"venue":"poly","operation":"book",)" + std::string(kRecv) + "," + binding + "}",
       R"([{"asks":[],"bids":[["0.4","10"]],"event_id":"0xm","fees_bps":null,"kind":"book","market_id":"tok","outcome":"yes","quote_currency":"USD","received_at":"1970-01-01T00:00:01.500Z","rule_equivalence":"unverified","snapshot":true,"source_time_ms":1700,"timestamp_kind":"upstream","ts_ms":1700,"unit":"outcome_token","venue":"poly"}])"},
      // a fraction or a leading space is no source time: receipt time instead
      {R"({"bids":[],"asks":[],"timestamp":" 1700","outcome":"no"})",
       R"({"venue":"poly","operation":"book",)" + std::string(kRecv) + "}",
       R"([{"asks":[],"bids":[],"event_id":null,"fees_bps":null,"kind":"book","market_id":null,"outcome":"no","quote_currency":null,"received_at":"1970-01-01T00:00:01.500Z","rule_equivalence":"unverified","snapshot":true,"source_time_ms":null,"timestamp_kind":"receipt_only","ts_ms":1500,"unit":"outcome_token","venue":"poly"}])"},
      // kalshi: asks complemented from the no side, scale kept, sizes copied
      {R"({"orderbook_fp":{"yes_dollars":[["0.40","5"]],"no_dollars":[["0.55","3"],["0.600",7]]}})",
       R"({"venue":"kalshi","operation":"book",)" + binding + "}",
       R"([{"asks":[["0.45","3"],["0.400",7]],"bids":[["0.40","5"]],"event_id":"E","fees_bps":null,"kind":"book","market_id":"KX-1","outcome":"yes","quote_currency":"USD","received_at":null,"rule_equivalence":"unverified","snapshot":true,"source_time_ms":null,"timestamp_kind":"receipt_only","ts_ms":null,"unit":"contract","venue":"kalshi"}])"},
      // kalshi: one unreadable no price means no asks, so no book, so the note
      {R"({"orderbook_fp":{"yes_dollars":[],"no_dollars":[["0.55","3"],["x","1"]]}})",
       R"({"venue":"kalshi","operation":"book"})", note("kalshi", "book")},
      // kraken: the entry whose key sorts first
      {R"({"result":{"ZZ":{"bids":[1],"asks":[2]},"AA":{"bids":[3],"asks":[4]}}})",
       R"({"venue":"kraken","operation":"book"})",
       R"([{"asks":[4],"bids":[3],"event_id":null,"fees_bps":null,"kind":"book","market_id":"AA","outcome":null,"quote_currency":null,"received_at":null,"rule_equivalence":"unverified","snapshot":true,"source_time_ms":null,"timestamp_kind":"receipt_only","ts_ms":null,"unit":"unverified_contract_unit","venue":"kraken"}])"},
      // levels rule, any venue, with watched markets after the book
      {R"({"coin":"BTC","time":-9223372036854775808,"levels":[[{"px":"1"}],[]],"watched_markets":[{"id":"w","kind":"x"},null,"skip"]})",
       R"({"venue":"hl","operation":"book"})",
       R"([{"asks":[],"bids":[{"px":"1"}],"event_id":null,"fees_bps":null,"kind":"book","market_id":"BTC","outcome":null,"quote_currency":null,"received_at":null,"rule_equivalence":"unverified","snapshot":true,"source_time_ms":-9223372036854775808,"timestamp_kind":"upstream","ts_ms":-9223372036854775808,"unit":"unverified_contract_unit","venue":"hl"},{"id":"w","kind":"rule"},{"kind":"rule"}])"},
      // one side not an array: no book
      {R"({"bids":[],"asks":"none"})", R"({"venue":"hl_outcomes","operation":"book"})", note("hl_outcomes", "book")},
  };
  for (const tc& c : cases) EXPECT_EQ(normalize(c.document, c.context), c.want) << c.document;
}

TEST(Normalizer, PutsEconomicEvidenceFirst) {
  // No mapper handles fees for poly, so the two records come from the economics step and the
  // watched markets, in that order.
  json_array out = normalize_source_response(doc(R"({"base_fee":30,"watched_markets":[{"id":1}]})"),
                                             doc(R"({"venue":"poly","operation":"fees"})"));
  // Stops the test here on a wrong size, since the next lines index both records.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["kind"], json_value("economic_evidence"));
  EXPECT_EQ(to_compact_json(out[1]), R"({"id":1,"kind":"rule"})");
  // The same response as a records document passes through alone.
  EXPECT_EQ(normalize(R"({"records":[{"kind":"x"}],"base_fee":30})", R"({"venue":"poly","operation":"fees"})"),
            R"([{"kind":"x"}])");
}

TEST(Normalizer, ReadsTimeValuesAndComplementsLevels) {
  struct tc {
    std::string value;
    std::optional<std::int64_t> want;
  };
  // Each value is JSON text, so a bare 5 is a number and the escaped quotes make a string. Signs
  // and leading zeros are accepted, as +0042 gives 42, but a space, a fraction or a lone sign is
  // not. The limits are uneven: 9223372036854775808 fits only with a minus sign.
  const tc cases[] = {
      {"5", 5},
      {"\"+0042\"", 42},
      {"\"-0\"", 0},
      {"\"9223372036854775807\"", INT64_MAX},
      {"\"9223372036854775808\"", std::nullopt},
      {"\"-9223372036854775808\"", INT64_MIN},
      {"\"-9223372036854775809\"", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\"1.5\"", std::nullopt},
      {"\" 5\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const tc& c : cases) EXPECT_EQ(parse_time_value(doc(c.value)), c.want) << c.value;

  auto levels = complement_price_levels(doc(R"([["0.550","1"],["0",2],["1.25"],[0.1,"x"]])"));
  ASSERT_TRUE(levels);
  // Trailing zeros of the price are kept, so 0.550 turns into 0.450. A price above one goes
  // negative, a missing size becomes null, and a price given as a JSON number is read like a text.
  EXPECT_EQ(to_compact_json(levels_to_json(*levels)), R"([["0.450","1"],["1",2],["-0.25",null],["0.9","x"]])");
  // The second level has no price at all, which discards the good first one too.
  EXPECT_FALSE(complement_price_levels(doc(R"([["0.5","1"],[]])")));
  // Too large for the decimal steps: either reading the price or subtracting it from one fails,
  // and no levels come back.
  EXPECT_FALSE(complement_price_levels(doc(R"([["1000000000000000001","1"]])")));
  EXPECT_FALSE(complement_price_levels(doc(R"({"a":1})")));
}

}  // namespace
}  // namespace varnoke
