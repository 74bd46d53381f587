// The analysis modules at the sizes their budgets allow: the replay's full
// work budget, deep books, many books, the funding pairing over many venues,
// and one walk through a deep side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/book_cost.h"
#include "analysis/book_levels.h"
#include "analysis/order_book_replay.h"
#include "analysis/perps.h"

namespace varnoke::analysis {
namespace {

json_value level(const std::string& price, const std::string& size) {
  return json_value(json_array{json_value(price), json_value(size)});
}

std::string price_text(int cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", cents / 100, cents % 100);
  return buf;
}

json_value identity_row(const char* kind, const std::string& market, std::int64_t ts) {
  json_value row = json_value::object();
  row.set("kind", kind);
  row.set("venue", "poly");
  row.set("market_id", market);
  row.set("outcome", "YES");
  row.set("unit", "usd");
  row.set("quote_currency", "USD");
  row.set("ts_ms", ts);
  json_value provenance = json_value::object();
  provenance.set("provider", "poly");
  provenance.set("source_type", "book");
  provenance.set("stream", "s1");
  provenance.set("object_id", "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
  provenance.set("received_at", "2026-01-01T00:00:00Z");
  row.set("_provenance", provenance);
  return row;
}

// A snapshot with `depth` bids below 50.00 and `depth` asks above it.
json_value snapshot(const std::string& market, std::int64_t ts, int depth) {
  json_value row = identity_row("book", market, ts);
  row.set("snapshot", true);
  json_value bids = json_value::array(), asks = json_value::array();
  for (int i = 0; i < depth; ++i) {
    bids.push_back(level(price_text(5000 - 1 - i), std::to_string(10 + i % 7)));
    asks.push_back(level(price_text(5000 + 1 + i), std::to_string(10 + i % 5)));
  }
  row.set("bids", bids);
  row.set("asks", asks);
  return row;
}

// One snapshot then `deltas` sequenced deltas that resize existing levels,
// so the book keeps its depth and every event counts 2 x depth levels.
json_array delta_run(int depth, int deltas) {
  json_array rows;
  rows.push_back(snapshot("m1", 1, depth));
  rows.back().set("sequence", 1);
  for (int i = 0; i < deltas; ++i) {
    json_value row = identity_row("delta", "m1", 1 + i / 100);
    row.set("sequence", 2 + i);
    const bool bid = i % 2 == 0;
    row.set("side", bid ? "bid" : "ask");
    int offset = 1 + (i / 2) % depth;
    row.set("price", price_text(bid ? 5000 - offset : 5000 + offset));
    row.set("size", std::to_string(1 + i % 97));
    rows.push_back(std::move(row));
  }
  return rows;
}

void run_replay(benchmark::State& state, const json_array& rows, const char* size_text) {
  decimal size = *decimal::parse(size_text);
  std::size_t results_count = 0;
  std::size_t events_count = 0;
  for (auto _ : state) {
    json_array results;
    std::vector<std::string> events;
    json_array books = replay_order_book(rows, size, results, events);
    benchmark::DoNotOptimize(books);
    results_count = results.size();
    events_count = events.size();
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(rows.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["result_rows"] = static_cast<double>(results_count);
  state.counters["quality_events"] = static_cast<double>(events_count);
}

// (a) 25 + 25 levels, 99,999 deltas: exactly the 5,000,000-level work budget.
void BM_ReplayFullWorkBudget(benchmark::State& state) {
  static const json_array rows = delta_run(25, 99'999);
  run_replay(state, rows, "100");
}
BENCHMARK(BM_ReplayFullWorkBudget)->Unit(benchmark::kMillisecond);

// (b) 1,000 + 1,000 levels: 2,500 events reach the budget, the 2,501st stops the replay.
void BM_ReplayDeepBook(benchmark::State& state) {
  static const json_array rows = delta_run(1000, 2'500);
  run_replay(state, rows, "5000");
}
BENCHMARK(BM_ReplayDeepBook)->Unit(benchmark::kMillisecond);

// (b) one cost scenario over a 1,000 + 1,000-level book row.
void BM_WalkBookCostDeepBook(benchmark::State& state) {
  static const json_value book = snapshot("m1", 1, 1000);
  decimal size = *decimal::parse("5000");
  for (auto _ : state) benchmark::DoNotOptimize(walk_book_cost(book, size));
}
BENCHMARK(BM_WalkBookCostDeepBook)->Unit(benchmark::kMicrosecond);

// (c) 100,000 snapshots of 5 + 5 levels over 10,000 books.
void BM_ReplayManyBooks(benchmark::State& state) {
  static const json_array rows = [] {
    json_array out;
    for (int i = 0; i < 100'000; ++i) out.push_back(snapshot(std::string("m").append(std::to_string(i % 10'000)), 1 + i / 10'000, 5));
    return out;
  }();
  run_replay(state, rows, "20");
}
BENCHMARK(BM_ReplayManyBooks)->Unit(benchmark::kMillisecond);

// (d) 20,000 funding rows of one asset on 20,000 venues.
void BM_PerpsManyVenues(benchmark::State& state) {
  static const json_array rows = [] {
    json_array out;
    for (int i = 0; i < 20'000; ++i) {
      json_value row = json_value::object();
      row.set("kind", "funding");
      row.set("asset", "BTC");
      row.set("unit", "contract_notional");
      row.set("interval", "1h");
      row.set("venue", "venue-" + std::to_string(100'000 + i));
      row.set("ts_ms", 1767000000000);
      row.set("rate", "0.0000" + std::to_string(10 + i % 90));
      out.push_back(std::move(row));
    }
    return out;
  }();
  decimal size = *decimal::parse("100");
  std::size_t results_count = 0;
  for (auto _ : state) {
    json_array results;
    std::vector<std::string> events;
    evaluate_funding_and_basis(rows, size, results, events);
    results_count = results.size();
  }
  state.counters["result_rows"] = static_cast<double>(results_count);
}
BENCHMARK(BM_PerpsManyVenues)->Unit(benchmark::kMillisecond);

// (e) walk_levels taking all of 1,000 levels.
void BM_WalkLevels1000(benchmark::State& state) {
  std::vector<price_level> levels;
  for (int i = 0; i < 1000; ++i) {
    levels.push_back(price_level{*decimal::parse(price_text(5001 + i)), *decimal::parse(std::to_string(10 + i % 5))});
  }
  decimal quantity = *decimal::parse("11999");  // one unit short of the 12,000 held: reaches the last level
  for (auto _ : state) benchmark::DoNotOptimize(walk_levels(levels, quantity));
  state.counters["levels_per_s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkLevels1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnoke::analysis

BENCHMARK_MAIN();
