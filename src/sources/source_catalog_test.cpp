/*
 * Checks the catalogue through its public functions: the entry order and provider flags, the
 * domains against the host constants, the exact JSON text and the exactness of the lookup. Each
 * test builds its entries afresh and changes nothing shared, so the tests can run in any order.
 */
#include "sources/source_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varnoke {
namespace {

TEST(SourceCatalog, FifteenEntriesInOrderWithTheirProviderFlags) {
  auto entries = source_catalog();
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"poly", "poly_perps", "kalshi", "kalshi_perps", "hl", "hip3",
                                           "hl_outcomes", "kraken", "raydium", "xstocks", "noaa", "open_meteo",
                                           "marketlens", "pmxt", "ethfi_account"}));
  for (const auto& e : entries) {
    bool is_provider = e.id == "marketlens" || e.id == "pmxt";
    EXPECT_EQ(e.provider, is_provider) << e.id;
    // Ties the two facts together: an entry lacks domains exactly when it is a provider.
    EXPECT_EQ(e.domains.empty(), is_provider) << e.id;
    for (const auto& op : e.operations) EXPECT_FALSE(op.empty()) << e.id;
  }
}

TEST(SourceCatalog, DomainsAreTheHostConstants) {
  auto hosts = source_api_hosts();
  ASSERT_EQ(hosts.size(), 11u);
  for (const auto& e : source_catalog()) {
    for (const auto& d : e.domains) {
      EXPECT_NE(std::find(hosts.begin(), hosts.end(), d), hosts.end()) << e.id << " " << d;
      // The header promises hosts in the form a URL parser gives, so an upper-case letter would
      // break a byte-for-byte comparison.
      EXPECT_TRUE(std::none_of(d.begin(), d.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << d;
    }
  }
  EXPECT_EQ(find_source("poly")->domains,
            (std::vector<std::string>{std::string(kPolymarketGammaHost), std::string(kPolymarketClobHost)}));
  EXPECT_EQ(find_source("raydium")->domains, (std::vector<std::string>{std::string(kRaydiumHost),
                                                                       std::string(kRaydiumTransactionHost)}));
  // Sources on the same service must share one domain list, here and for the Hyperliquid rows
  // below.
  EXPECT_EQ(find_source("kalshi")->domains, find_source("kalshi_perps")->domains);
  for (const char* id : {"hip3", "hl_outcomes", "ethfi_account"}) {
    EXPECT_EQ(find_source(id)->domains, find_source("hl")->domains) << id;
  }
}

TEST(SourceCatalog, SerializedEntryHasTheSevenMembersInKeyOrder) {
  // Pins the whole text, so a renamed, added or reordered member shows up here.
  auto json = to_compact_json(serialize_catalog_entry(*find_source("poly")));
  EXPECT_EQ(json,
            "{\"domains\":[\"gamma-api.polymarket.com\",\"clob.polymarket.com\"],\"id\":\"poly\","
            "\"limitation\":\"Rules, fees and personal rewards require separate evidence.\",\"name\":\"Polymarket\","
            "\"operations\":[\"catalog\",\"market\",\"book\",\"fees\",\"fee_schedule\",\"rewards\"],"
            "\"product\":\"Prediction\",\"provider\":false}");
  // A provider covers the other case: no domains must print as an empty array, not as null.
  auto pmxt = serialize_catalog_entry(*find_source("pmxt"));
  EXPECT_EQ(to_compact_json(pmxt["domains"]), "[]");
  EXPECT_TRUE(pmxt["provider"].is_true());
}

TEST(SourceCatalog, LookupIsExact) {
  // Near misses: other case, a trailing space, the empty text and a profile id with a suffix,
  // which is not a source id.
  for (const char* id : {"Poly", "poly ", "", "poly:team", "POLY_PERPS"}) {
    EXPECT_FALSE(find_source(id).has_value()) << id;
  }
  EXPECT_EQ(find_source("poly_perps")->name, "Polymarket Perps");
  // The text is broken at another place than in the table, so a space lost where the table joins
  // its two literals would be noticed.
  EXPECT_EQ(find_source("open_meteo")->limitation,
            "Free API is non-commercial only. Paid-customer auth is not implemented; use authorized imports "
            "where needed. Forecasts are not outcomes.");
}

}  // namespace
}  // namespace varnoke
