// Strict parse and compact write of the records document, beside RapidJSON
// (numbers kept as text, UTF-8 validated, like ours) and nlohmann/json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>

#include "bench_document.h"
#include "common/json_value.h"

namespace varnoke::bench {

namespace {

// One market-data record as the normalizer writes it.
json_value make_record(unsigned i) {
  json_value r = json_value::object();
  r.set("kind", i % 5 == 0 ? "delta" : "book");
  r.set("venue", i % 3 == 0 ? "kalshi" : "poly");
  // 977 distinct ids that repeat in a cycle; i = 0 gives "0x1000000007". The ull factor keeps the
  // product out of 32-bit arithmetic, which it would overflow.
  r.set("market_id", "0x" + std::to_string(1000000007ull * (i % 977 + 1)));
  r.set("outcome", i % 2 ? "YES" : "NO");
  r.set("ts_ms", 1709294400000 + static_cast<long long>(i) * 250);
  r.set("snapshot", i % 5 != 0);
  r.set("fees_bps", nullptr);
  r.set("rule_equivalence", "unverified");
  // Every seventh record carries multi-byte UTF-8, quotes and a newline, so that parsers and
  // writers also go through their escape and encoding paths.
  r.set("note", i % 7 == 0 ? "\xE5\xB8\x82\xE5\x9C\xBA \"quoted\" line\nbreak" : "plain");
  json_value bids = json_value::array(), asks = json_value::array();
  for (unsigned k = 0; k < 5; ++k) {
    char price[16], size[24];
    // The leading two digits fall from 40 to 36 here and rise from 41 to 45 for the asks, so the
    // best price comes first on both sides and bids stay below asks. For i = 0 the bids start
    // 0.4000, 0.3901.
    std::snprintf(price, sizeof price, "0.%02u%02u", 40 - k, (i + k) % 100);
    std::snprintf(size, sizeof size, "%u.%02u", 100 + (i * 7 + k) % 5000, k * 11 % 100);
    json_value level = json_value::array();
    level.push_back(price).push_back(size);
    bids.push_back(level);
    std::snprintf(price, sizeof price, "0.%02u%02u", 41 + k, (i + 3 * k) % 100);
    json_value ask = json_value::array();
    // Ask sizes are JSON numbers while bid sizes are strings, so the document holds both. Building
    // the number from its text keeps trailing zeros such as 100.00.
    ask.push_back(price).push_back(json_value::number_from_text(size));
    asks.push_back(ask);
  }
  r.set("bids", std::move(bids));
  r.set("asks", std::move(asks));
  return r;
}

}  // namespace

const std::string& records_document() {
  static const std::string doc = [] {
    std::string out = "{\"normalized_schema\":\"varnoke-records-v1\",\"records\":[";
    // The size is tested before each record, so the document passes kDocumentBytes by less than
    // one record and its comma, plus the closing "]}".
    for (unsigned i = 0; out.size() < kDocumentBytes; ++i) {
      if (i != 0) out.push_back(',');
      append_compact_json(out, make_record(i));
    }
    out += "]}";
    return out;
  }();
  return doc;
}

namespace {

// Aborts in every build type, unlike assert, so a failed parse can't be reported as a fast one.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// Each parse benchmark first parses once untimed, so that the heap it then
// reuses is already mapped (see bench_main.cpp).
void BM_varnoke_parse(benchmark::State& state) {
  const std::string& doc = records_document();
  { auto warm = parse_strict_json(doc); }
  for (auto _ : state) {
    auto v = parse_strict_json(doc);
    check(v.has_value(), "varnoke parse");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_varnoke_write(benchmark::State& state) {
  const std::string& doc = records_document();
  // Parsed outside the loop, so only the writing is timed.
  const json_value v = *parse_strict_json(doc);
  for (auto _ : state) {
    std::string out = to_compact_json(v);
    // The document came from the same compact writer, so a round trip must give the same length.
    // Comparing sizes costs next to nothing inside the timed loop, but it doesn't compare
    // contents.
    check(out.size() == doc.size(), "varnoke round trip");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Shared by the warm-up, the parse and the write setup. With numbers kept as strings, RapidJSON
// skips the conversion to double and its DOM holds them as string values.
constexpr unsigned kRapidFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

void BM_rapidjson_parse(benchmark::State& state) {
  const std::string& doc = records_document();
  {
    rapidjson::Document warm;
    warm.Parse<kRapidFlags>(doc.data(), doc.size());
  }
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<kRapidFlags>(doc.data(), doc.size());
    // RapidJSON records a parse error in the document instead of throwing, so it has to be asked
    // for.
    check(!d.HasParseError(), "rapidjson parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_rapidjson_write(benchmark::State& state) {
  const std::string& doc = records_document();
  rapidjson::Document d;
  d.Parse<kRapidFlags>(doc.data(), doc.size());
  for (auto _ : state) {
    // A new buffer per iteration, so its growth is timed as it is for the writers that return a
    // new string.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  // The rate counts the bytes of the source document, not of the output, so all write figures
  // share one base.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_nlohmann_parse(benchmark::State& state) {
  const std::string& doc = records_document();
  { auto warm = nlohmann::json::parse(doc); }
  for (auto _ : state) {
    // Throws on malformed input, so no check follows. Numbers are converted to binary values here,
    // unlike in the other two parsers.
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_nlohmann_write(benchmark::State& state) {
  const std::string& doc = records_document();
  const auto j = nlohmann::json::parse(doc);
  for (auto _ : state) {
    // Without an indent argument dump() writes compact text. Fractions are printed from their
    // double values, so 100.00 comes back as 100.0 and the output length differs from the
    // document's.
    std::string out = j.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

}  // namespace

// These options add suffixes after a slash to the reported name; bench_main.cpp cuts the name at
// the first slash before looking it up. It also divides by real time, the clock UseRealTime
// selects here.
BENCHMARK(BM_varnoke_parse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_rapidjson_parse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_varnoke_write)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_rapidjson_write)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_nlohmann_write)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace varnoke::bench
