// The fixed catalogue of the fifteen data sources the program can collect
// from, and the eleven public API hosts their requests go to. The catalogue is
// code: nothing at run time adds to it or changes it. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace varnoke {

// The public API hosts, lower-case ASCII exactly as a URL parser gives them.
// Requests are built on these and the fetch compares against the same texts.
inline constexpr std::string_view kPolymarketGammaHost = "gamma-api.polymarket.com";
inline constexpr std::string_view kPolymarketClobHost = "clob.polymarket.com";
inline constexpr std::string_view kPolymarketPerpsHost = "api.perpetuals.polymarket.com";
inline constexpr std::string_view kKalshiHost = "api.elections.kalshi.com";
inline constexpr std::string_view kHyperliquidHost = "api.hyperliquid.xyz";
inline constexpr std::string_view kKrakenHost = "api.kraken.com";
inline constexpr std::string_view kRaydiumHost = "api-v3.raydium.io";
inline constexpr std::string_view kRaydiumTransactionHost = "transaction-v1.raydium.io";
inline constexpr std::string_view kXstocksIssuerHost = "api.backed.fi";
inline constexpr std::string_view kWeatherServiceHost = "api.weather.gov";
inline constexpr std::string_view kOpenMeteoEnsembleHost = "ensemble-api.open-meteo.com";

// Every API host above, for test set-ups that must map them all.
std::vector<std::string_view> source_api_hosts();

struct source_catalog_entry {
  std::string id;
  std::string name;
  std::string product;
  std::vector<std::string> operations;
  std::vector<std::string> domains;  // empty for the user-configured providers
  bool provider = false;             // a user-configured data provider
  std::string limitation;
};

// The fifteen entries in catalogue order, built fresh on every call.
std::vector<source_catalog_entry> source_catalog();
std::vector<source_catalog_entry> build_catalog_entries();
// The seven members as a JSON object.
json_value serialize_catalog_entry(const source_catalog_entry& entry);
// The first entry whose id equals `id` byte for byte; none otherwise (the
// caller answers "unknown_source").
std::optional<source_catalog_entry> find_source(std::string_view id);

}  // namespace varnoke
