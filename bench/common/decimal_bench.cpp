// Exact decimal operations on typical prices and sizes, in ns/op.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/decimal.h"

namespace varnoke::bench {

namespace {

constexpr std::size_t kValues = 1024;  // cycled so that no result is a constant

// The texts depend only on the index, so each run measures the same inputs. They are formatted
// once, on the first call.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> v;
    char buf[64];
    for (std::size_t i = 0; i < kValues; ++i) {
      switch (i % 4) {
        // % and * bind alike from the left, so this is 1000 + ((i * 37) % 9000), always four
        // digits: i = 4 gives 0.1148.
        case 0: std::snprintf(buf, sizeof buf, "0.%zu", 1000 + i * 37 % 9000); break;  // price
        case 1: std::snprintf(buf, sizeof buf, "%zu.%02zu", 1 + i * 13 % 90000, i % 100); break;  // size
        case 2: std::snprintf(buf, sizeof buf, "-%zu.125", i * 7919 % 100000); break;
        // Twenty significant digits, as in 12345678901234.100003 for i = 3: more than a double can
        // hold exactly.
        default: std::snprintf(buf, sizeof buf, "12345678901234.%zu", 100000 + i); break;
      }
      v.emplace_back(buf);
    }
    return v;
  }();
  return t;
}

const std::vector<decimal>& values() {
  static const std::vector<decimal> v = [] {
    std::vector<decimal> out;
    // The result is dereferenced unchecked, so each shape in texts() must stay parseable.
    for (const auto& t : texts()) out.push_back(*decimal::parse(t));
    return out;
  }();
  return v;
}

template <class Op>
void run_binary(benchmark::State& state, Op op) {
  const auto& v = values();
  std::size_t i = 0;
  for (auto _ : state) {
    // kValues is a multiple of four, so the second index pairs unlike shapes: 0 with 3 and 1 with
    // 2. The two indexes never coincide, as 6i + 3 is odd.
    auto r = op(v[i % kValues], v[(i * 7 + 3) % kValues]);
    benchmark::DoNotOptimize(r);
    ++i;
  }
}

void BM_decimal_add(benchmark::State& s) {
  run_binary(s, [](const decimal& a, const decimal& b) { return a.add(b); });
}
void BM_decimal_mul(benchmark::State& s) {
  run_binary(s, [](const decimal& a, const decimal& b) { return a.mul(b); });
}
void BM_decimal_div(benchmark::State& s) {
  // No text above is zero, so no divisor is.
  run_binary(s, [](const decimal& a, const decimal& b) { return a.div(b); });
}

void BM_decimal_parse(benchmark::State& state) {
  const auto& t = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = decimal::parse(t[i++ % kValues]);
    benchmark::DoNotOptimize(r);
  }
}

void BM_decimal_text(benchmark::State& state) {
  const auto& v = values();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string s = v[i++ % kValues].to_string();
    benchmark::DoNotOptimize(s);
  }
}

}  // namespace

// bench_main.cpp finds these results by exact name; a renamed benchmark drops out of its table.
BENCHMARK(BM_decimal_add);
BENCHMARK(BM_decimal_mul);
BENCHMARK(BM_decimal_div);
BENCHMARK(BM_decimal_parse);
BENCHMARK(BM_decimal_text);

}  // namespace varnoke::bench
