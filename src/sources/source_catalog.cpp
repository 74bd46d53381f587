/*
 * Keeps the catalogue as a compile-time table of text views and turns its rows into owning entries
 * on request. Host constants are joined into comma-separated texts at compile time, and the row
 * converter splits these and the operations texts back into lists. The full listing and the lookup
 * by id both go through that converter, so they give equal entries for the same row. The
 * serializer works on a finished entry and does not touch the table.
 */
#include "sources/source_catalog.h"

#include <array>

namespace varnoke {
namespace {

// Holds views of static text only, so rows can be constexpr. The rows in kRows are initialised by
// position: a new member must go into each of them at the same place, and two swapped texts would
// still compile.
struct catalog_row {
  std::string_view id;
  std::string_view name;
  std::string_view product;
  std::string_view operations;  // comma-separated, display order
  std::string_view domains;     // comma-separated; empty for providers
  bool provider;
  std::string_view limitation;
};

// The domains texts are spelled from the host constants at compile time so
// that a request's host and its allowed domains can never drift apart.
template <std::string_view const&... Hosts>
struct joined_hosts {
  static constexpr auto make() {
    // Counts one comma place per host, which is one more than the text needs. For the two poly
    // hosts of 24 and 19 characters this is 25 + 20 = 45, while the text is 24 + 1 + 19 = 44.
    constexpr std::size_t n = ((Hosts.size() + 1) + ... + 0);
    std::array<char, n> out{};
    std::size_t at = 0;
    auto add = [&](std::string_view h) {
      // `at` is zero only before the first host, so commas fall between hosts and not in front.
      if (at != 0) out[at++] = ',';
      for (char c : h) out[at++] = c;
    };
    (add(Hosts), ...);
    return out;
  }
  // Must be a static member: `value` is a view of these characters and needs storage that lives as
  // long as the program.
  static constexpr auto chars = make();
  // Leaves out the spare last place, which is still zero. With it the last domain would end in a
  // NUL character and no longer equal its host.
  static constexpr std::string_view value{chars.data(), chars.size() - 1};
};

constexpr std::string_view kPolyDomains = joined_hosts<kPolymarketGammaHost, kPolymarketClobHost>::value;
constexpr std::string_view kPolyPerpsDomains = joined_hosts<kPolymarketPerpsHost>::value;
constexpr std::string_view kKalshiDomains = joined_hosts<kKalshiHost>::value;
constexpr std::string_view kHyperliquidDomains = joined_hosts<kHyperliquidHost>::value;
constexpr std::string_view kKrakenDomains = joined_hosts<kKrakenHost>::value;
constexpr std::string_view kRaydiumDomains = joined_hosts<kRaydiumHost, kRaydiumTransactionHost>::value;
constexpr std::string_view kXstocksDomains = joined_hosts<kXstocksIssuerHost>::value;
constexpr std::string_view kNoaaDomains = joined_hosts<kWeatherServiceHost>::value;
constexpr std::string_view kOpenMeteoDomains = joined_hosts<kOpenMeteoEnsembleHost>::value;

// The row order is the order of the listing. The size is fixed, so a sixteenth row does not
// compile until it is raised, while raising it without a row would add an empty entry. Ids must
// stay unique, because the lookup stops at the first match.
constexpr std::array<catalog_row, 15> kRows{{
    {"poly", "Polymarket", "Prediction", "catalog,market,book,fees,fee_schedule,rewards", kPolyDomains, false,
     "Rules, fees and personal rewards require separate evidence."},
    {"poly_perps", "Polymarket Perps", "Perpetuals", "catalog,tickers,book,funding,fees", kPolyPerpsDomains,
     false, "Public access and contract units are subject to current availability."},
    {"kalshi", "Kalshi", "Prediction", "catalog,market,book,series,fee_changes,incentives", kKalshiDomains,
     false, "Exceptional settlement and account fees are not certified."},
    {"kalshi_perps", "Kalshi Perps / Margin", "Perpetuals", "catalog,book,funding", kKalshiDomains, false,
     "Reading data does not establish account trading eligibility."},
    {"hl", "Hyperliquid", "Native perpetuals", "catalog,tickers,book,funding,user_fees", kHyperliquidDomains,
     false, "Asset units and historical funding coverage must be checked."},
    {"hip3", "Hyperliquid HIP-3", "Builder perpetuals", "deployers,catalog,book,funding,user_fees",
     kHyperliquidDomains, false, "Builder, index, units and sessions remain distinct."},
    {"hl_outcomes", "Hyperliquid Outcomes", "Outcomes", "catalog,book", kHyperliquidDomains, false,
     "Outcome parent and settlement semantics require review."},
    {"kraken", "Kraken", "xStocks / FX", "catalog,book,trades,fees", kKrakenDomains, false,
     "Only requested instruments; no account fee or fill certification."},
    {"raydium", "Raydium / Solana", "DEX quotes", "mint,quote", kRaydiumDomains, false,
     "A swap quote is neither a CLOB nor an executed trade."},
    {"xstocks", "xStocks issuer", "Reference metadata", "asset,multiplier", kXstocksDomains, false,
     "Reference source; corporate actions and effective dates require review."},
    {"noaa", "NOAA / NWS", "Weather observations", "station,observations", kNoaaDomains, false,
     "Observations may be revised and are not certified settlement labels."},
    {"open_meteo", "Open-Meteo", "Ensemble forecasts", "forecast", kOpenMeteoDomains, false,
     "Free API is non-commercial only. Paid-customer auth is not implemented; use authorized imports where "
     "needed. Forecasts are not outcomes."},
    {"marketlens", "Marketlens", "Licensed Polymarket data", "provider,provider_file", "", true,
     "Configure an authorized HTTPS endpoint and license. No assumed multi-platform coverage."},
    {"pmxt", "PMXT / optional provider", "Provider-defined", "provider,provider_file", "", true,
     "Per-platform coverage, auth and billing must be confirmed by the user."},
    {"ethfi_account", "ETHFI account evidence", "Optional account reads", "account,funding_ledger,user_fees",
     kHyperliquidDomains, false,
     "Explicit opt-in; account identity is sensitive. Other venue evidence can be imported."},
}};

// Splits at every comma, keeping order and the pieces untrimmed; empty pieces
// are kept only when asked (the operations texts hold none).
std::vector<std::string> split_commas(std::string_view text, bool drop_empty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // For the last piece the length is npos, which substr cuts to what is left. "mint,quote" gives
    // "mint" from 0, then "quote" from 5 with no further comma.
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // An empty text still yields one empty piece. Dropping it gives the providers an empty domain
    // list instead of a list with one empty name.
    if (!(drop_empty && piece.empty())) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

json_value text_array(const std::vector<std::string>& items) {
  json_array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return json_value(std::move(out));
}

// Fills the entry by position, so the order here must follow the members of source_catalog_entry.
// The views are copied into strings that the caller owns.
source_catalog_entry entry_from_row(const catalog_row& r) {
  return {std::string(r.id), std::string(r.name), std::string(r.product), split_commas(r.operations, false),
          split_commas(r.domains, true), r.provider, std::string(r.limitation)};
}

}  // namespace

// Listed by hand, not gathered from the table: a new host constant has to be added here too. A
// host shared by several rows appears once.
std::vector<std::string_view> source_api_hosts() {
  return {kPolymarketGammaHost, kPolymarketClobHost, kPolymarketPerpsHost, kKalshiHost,
          kHyperliquidHost,     kKrakenHost,         kRaydiumHost,         kRaydiumTransactionHost,
          kXstocksIssuerHost,   kWeatherServiceHost, kOpenMeteoEnsembleHost};
}

std::vector<source_catalog_entry> build_catalog_entries() {
  std::vector<source_catalog_entry> out;
  out.reserve(kRows.size());
  for (const auto& r : kRows) out.push_back(entry_from_row(r));
  return out;
}

std::vector<source_catalog_entry> source_catalog() { return build_catalog_entries(); }

// The order of the calls is not the order of the text, which comes out sorted by key with
// `domains` first.
json_value serialize_catalog_entry(const source_catalog_entry& entry) {
  json_value out = json_value::object();
  out.set("id", entry.id);
  out.set("name", entry.name);
  out.set("product", entry.product);
  out.set("operations", text_array(entry.operations));
  out.set("domains", text_array(entry.domains));
  out.set("provider", entry.provider);
  out.set("limitation", entry.limitation);
  return out;
}

// Compares views row by row and converts only the row that matches. An empty id finds nothing,
// since no row has one.
std::optional<source_catalog_entry> find_source(std::string_view id) {
  for (const auto& r : kRows) {
    if (r.id == id) return entry_from_row(r);
  }
  return std::nullopt;
}

}  // namespace varnoke
