/*
 * Runs the response checks and the metadata builder on small JSON documents without fetching
 * anything. A helper assembles the request facts from a catalogue entry and fixed texts, so a test
 * supplies just the source, operation, parameters and document. The first test covers acceptance
 * and refusal; the others look at the metadata, the lifetime of economic data and the request
 * fingerprint. Tests that compare times install a fixed clock for their own scope.
 */
#include "sources/source_response.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "common/time_text.h"

namespace varnoke {
namespace {

// Members are set one at a time in the order given, which need not be name order; the fingerprint
// test of the book relies on that difference.
json_value obj(std::initializer_list<std::pair<std::string, json_value>> members) {
  json_value v = json_value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

// The parse result is unwrapped with no fallback, so the text given must be valid JSON.
json_value read(const char* text) { return parse_json(text).value(); }

// A fixed clock: 2024-01-01T00:00:00.5+00:00.
struct fixed_clock {
  fixed_clock() {
    set_clock_for_testing([] { return unix_time{1'704'067'200, 500'000'000}; });
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the fixed
  // time does not reach later tests.
  ~fixed_clock() { set_clock_for_testing(nullptr); }
};

// The raw body is always "raw-body", which is not JSON and has no relation to the document. That
// shows the two are handled apart: the hash follows the raw text and the checks follow the
// document.
Result<source_response> describe(const char* source, const char* operation, const json_value& parameters,
                                 const json_value& document, response_headers headers = {}) {
  // The facts hold a reference to the entry, so it needs a named local that outlives the call
  // below. The source must exist in the catalogue.
  const auto entry = find_source(source).value();
  const response_facts facts{entry, source, operation, parameters, "api.host.example", std::move(headers),
                             "2024-01-01T00:00:00+00:00"};
  return describe_source_response(facts, "raw-body", document);
}

TEST(SourceResponse, UpstreamErrorsAndIdentityChecks) {
  struct row {
    const char* source;
    const char* operation;
    json_value parameters;
    const char* document;
    const char* error;  // nullptr: accepted
  };
  // The kraken book has no identity check, which leaves the error rule alone to decide those rows.
  // An error inside an array document is not looked at, and the BTC row with success false shows
  // the error check winning over a matching coin. For stations, a full address and a bare name
  // both match "KNYC", an empty wanted station matches "x/", and the last row passes because the
  // station operation is not checked.
  const row rows[] = {
      {"kraken", "book", json_value(), R"({"error":[],"result":{}})", nullptr},
      {"kraken", "book", json_value(), R"({"error":["EQuery:Unknown asset pair"]})", "upstream_data_error"},
      {"kraken", "book", json_value(), R"({"error":null})", nullptr},
      {"kraken", "book", json_value(), R"({"error":false})", "upstream_data_error"},
      {"kraken", "book", json_value(), R"({"error":0})", "upstream_data_error"},
      {"kraken", "book", json_value(), R"({"error":""})", "upstream_data_error"},
      {"kraken", "book", json_value(), R"({"error":{}})", "upstream_data_error"},
      {"poly", "catalog", json_value(), R"({"success":false})", "upstream_data_error"},
      {"poly", "catalog", json_value(), R"({"success":"false"})", nullptr},
      {"poly", "catalog", json_value(), R"({"success":0})", nullptr},
      {"poly", "catalog", json_value(), R"([{"error":"x"}])", nullptr},
      {"hl", "book", obj({{"market", "BTC"}}), R"({"coin":"BTC","levels":[[],[]]})", nullptr},
      {"hip3", "book", obj({{"market", "BTC"}}), R"({"coin":"btc"})", "upstream_market_identity_mismatch"},
      {"hl_outcomes", "book", obj({{"market", "BTC"}}), R"({})", "upstream_market_identity_mismatch"},
      {"hl", "book", obj({{"market", "BTC"}}), R"({"coin":"BTC","success":false})", "upstream_data_error"},
      {"poly", "book", obj({{"token", "123"}}), R"({"asset_id":"123"})", nullptr},
      {"poly", "book", obj({{"token", "123"}}), R"({"asset_id":123})", "upstream_token_identity_mismatch"},
      {"raydium", "quote", obj({{"input_mint", "A"}, {"output_mint", "B"}, {"amount", "1000"}}),
       R"({"data":{"inputMint":"A","outputMint":"B","inputAmount":"1000"}})", nullptr},
      {"raydium", "quote", obj({{"input_mint", "A"}, {"output_mint", "B"}, {"amount", "1000"}}),
       R"({"data":{"inputMint":"A","outputMint":"B","inputAmount":1000}})", "upstream_quote_identity_or_amount_mismatch"},
      {"raydium", "quote", obj({{"input_mint", "A"}, {"output_mint", "B"}, {"amount", "1000"}}), R"({})",
       "upstream_quote_identity_or_amount_mismatch"},
      {"noaa", "observations", obj({{"station", "KNYC"}}),
       R"({"features":[{"properties":{"station":"https://api.example/stations/KNYC"}},{"properties":{"station":"KNYC"}}]})",
       nullptr},
      {"noaa", "observations", obj({{"station", "KNYC"}}), R"({"features":[{"id":1}]})",
       "upstream_station_identity_mismatch"},
      {"noaa", "observations", obj({{"station", "KNYC"}}), R"({"features":[{"properties":{"station":"x/KJFK"}}]})",
       "upstream_station_identity_mismatch"},
      {"noaa", "observations", obj({{"station", ""}}), R"({"features":[{"properties":{"station":"x/"}}]})", nullptr},
      {"noaa", "observations", json_value(), R"({"features":[{"properties":{"station":"KNYC"}}]})",
       "upstream_station_identity_mismatch"},
      {"noaa", "observations", json_value(), R"({"features":[{"properties":{}}]})", nullptr},
      {"noaa", "observations", obj({{"station", "KNYC"}}), R"({"features":[]})", nullptr},
      {"noaa", "observations", obj({{"station", "KNYC"}}), R"({"features":{}})", nullptr},
      {"noaa", "station", obj({{"station", "KNYC"}}), R"({"features":[{"id":1}]})", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.source) + " " + r.operation + " " + r.document);
    auto answer = describe(r.source, r.operation, r.parameters, read(r.document));
    if (r.error) {
      // Compares the whole result, so an answer that was wrongly accepted fails here too.
      EXPECT_EQ(answer, fail(r.error));
    } else {
      // The streamed error is evaluated only when the expectation fails, that is, when there is an
      // error to read.
      EXPECT_TRUE(answer.has_value()) << answer.error();
    }
  }
  // A provider file has no document and passes.
  EXPECT_TRUE(describe("pmxt", "provider_file", json_value(), json_value()).has_value());
}

TEST(SourceResponse, MetadataOfANativeBook) {
  fixed_clock clock;
  // Each member tests a different path: the unit stays a number in the binding, the empty licence
  // is not replaced by "unknown", and "other" shows up in the fingerprint alone.
  const json_value parameters = obj({{"market", "BTC"}, {"unit", 5}, {"license", ""}, {"other", true}});
  auto r = describe("hl", "book", parameters, read(R"({"coin":"BTC"})"),
                    {std::string("\"e1\""), std::nullopt, std::string("Mon, 01 Jan 2024 00:00:00 GMT")});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->raw_body, "raw-body");
  EXPECT_EQ(r->document, read(R"({"coin":"BTC"})"));
  // Written out by hand with the names sorted, although the parameters were set as market, unit,
  // license, other. The hash therefore depends on this exact compact text.
  const std::string fingerprint = sha256_hex(R"(["hl","book",{"license":"","market":"BTC","other":true,"unit":5}])");
  // Parsed before comparing, so layout and member order are free here. Equality covers the full
  // object: an extra member, such as a ttl_seconds on this non-economic operation, would fail, and
  // an absent header must appear as null.
  const json_value expected = read((R"({
    "api_version":"adapter-0.3","endpoint_domain":"api.host.example","etag":"\"e1\"","last_modified":null,
    "license":"","limitation":"Asset units and historical funding coverage must be checked.",
    "operation":"book","provider":"Hyperliquid",
    "quality":["Snapshot only; pagination, fees, rule equivalence and independent verification are not implied."],
    "received_at":"2024-01-01T00:00:00.500+00:00",
    "request_binding":{"event_id":null,"market":"BTC","outcome":null,"quote_currency":null,"series":null,
                       "token":null,"unit":5,"user_asserted_mapping":true},
    "request_fingerprint":")" + fingerprint + R"(","requested_at":"2024-01-01T00:00:00+00:00",
    "response_sha256":")" + sha256_hex("raw-body") + R"(","sensitive":false,
    "server_date":"Mon, 01 Jan 2024 00:00:00 GMT","source_type":"native_api","venue":"hl"})")
                                    .c_str());
  EXPECT_EQ(r->metadata, expected) << to_compact_json(r->metadata);
}

TEST(SourceResponse, EconomicsAndAccountMembers) {
  fixed_clock clock;
  // Null parameters are enough, as missing members read as null. The metadata is taken into a
  // local of its own because the response around it is a temporary.
  auto user_fees = describe("hl", "user_fees", json_value(), read("{}")).value().metadata;
  EXPECT_TRUE(user_fees["sensitive"].is_true());
  EXPECT_EQ(user_fees["economic_scope"], json_value("account_schedule; product modifiers and actual fills still required"));
  EXPECT_EQ(user_fees["ttl_seconds"], json_value(900));
  // The fixed half second is carried over: 00:00:00.5 plus 900 seconds is 00:15:00.5.
  EXPECT_EQ(user_fees["expires_at"], json_value("2024-01-01T00:15:00.500+00:00"));
  // Here the binding exists and its member is null; for the account source below the whole binding
  // is null.
  EXPECT_EQ(user_fees["request_binding"]["market"], json_value());
  EXPECT_EQ(user_fees["license"], json_value("unknown"));

  auto account = describe("ethfi_account", "account", json_value(), read("{}")).value().metadata;
  EXPECT_TRUE(account["sensitive"].is_true());
  EXPECT_TRUE(account["request_binding"].is_null());
  // An account read is sensitive but not economic, so it has no lifetime.
  EXPECT_FALSE(account.contains("ttl_seconds"));
  // The economic members depend on the operation and not on the source, so the account source gets
  // them for its fees.
  auto ledger_fees = describe("ethfi_account", "user_fees", json_value(), read("{}")).value().metadata;
  EXPECT_TRUE(ledger_fees.contains("economic_scope"));

  EXPECT_EQ(describe("poly", "rewards", json_value(), read("{}")).value().metadata["economic_scope"],
            json_value("public program; not personal earnings"));
  EXPECT_EQ(describe("kalshi", "fee_changes", json_value(), read("{}")).value().metadata["economic_scope"],
            json_value("public schedule; not certified account fee"));
  auto provider = describe("pmxt", "provider", json_value(), read("{}")).value().metadata;
  EXPECT_EQ(provider["source_type"], json_value("provider_api"));
  EXPECT_FALSE(provider["sensitive"].is_true());
}

TEST(SourceResponse, RefreshWindowFromTheParameters) {
  // Integers out of range are pulled to the nearest limit: 30 and -5 become 60, and 100000 becomes
  // 86400. The text "900", the fraction, the exponent form and the number too large for 64 bits
  // are no signed integers here and fall back to 900, so "1e3" does not give 1000.
  const std::pair<json_value, std::int64_t> cases[] = {
      {json_value(30), 60},     {json_value(100000), 86400},
      {json_value("900"), 900}, {json_value::number_from_text("120.5"), 900},
      {json_value(-5), 60},     {json_value::number_from_text("1e3"), 900},
      {json_value(3600), 3600}, {json_value::number_from_text("99999999999999999999"), 900},
  };
  for (const auto& [value, ttl] : cases) {
    EXPECT_EQ(economics_ttl_seconds(obj({{"economics_ttl_seconds", value}})), ttl) << to_compact_json(value);
  }
  // With no parameters object at all the default applies as well.
  EXPECT_EQ(economics_ttl_seconds(json_value()), 900);
}

TEST(SourceResponse, FingerprintFollowsTheParametersNotTheirOrder) {
  // The four calls share source, operation and document, so any difference between the
  // fingerprints comes from the parameters. The first two differ in member order alone, the third
  // flips the consent, and the fourth adds a licence.
  auto a = describe("poly", "fees", read(R"({"token":"1","billing_consent":true})"), read("{}")).value();
  auto b = describe("poly", "fees", read(R"({"billing_consent":true,"token":"1"})"), read("{}")).value();
  auto c = describe("poly", "fees", read(R"({"billing_consent":false,"token":"1"})"), read("{}")).value();
  auto d = describe("poly", "fees", read(R"({"billing_consent":true,"token":"1","license":"x"})"), read("{}")).value();
  EXPECT_EQ(a.metadata["request_fingerprint"], b.metadata["request_fingerprint"]);
  // The consent is not part of the binding, yet it still changes the fingerprint.
  EXPECT_NE(a.metadata["request_fingerprint"], c.metadata["request_fingerprint"]);
  EXPECT_NE(a.metadata["request_fingerprint"], d.metadata["request_fingerprint"]);
}

}  // namespace
}  // namespace varnoke
