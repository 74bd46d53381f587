// The state snapshot with eight completed "history" tasks, each over its own
// 10,000-row order-book object (about 50 MiB of stored results), beside a
// RapidJSON parse and compact write of that same answer in the same run. The
// state is timed as a call reaches the page: the action, then its reply
// envelope. Figures: MiB/s of stored results and of the answer, and the
// ratio of our time to RapidJSON's round trip.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../common/bench_workspace.h"
#include "shell/command_router.h"
#include "tasks/task_actions.h"
#include "workspace/store_actions.h"
#include "workspace/workspace.h"

namespace varnoke {
namespace {

constexpr int kTasks = 8;
constexpr int kInputRows = 10000;
constexpr double kMiB = 1024.0 * 1024.0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
    std::abort();
  }
}

// One order-book snapshot as an import of normalized records stores it.
std::string book_record(int input, int i) {
  return R"({"asks":[["0.42",")" + std::to_string(1000 + i % 700) +
         R"("],["0.43","2500"],["0.44","4000"]],"bids":[["0.40",")" + std::to_string(1000 + i % 900) +
         R"("],["0.39","2500"],["0.38","4000"]],"kind":"book","market_id":"M)" +
         std::to_string((input * 7919 + i) % 97) + R"(","outcome":"YES","snapshot":true,"ts_ms":)" +
         std::to_string(1700000000000LL + i * 1000LL) + R"(,"unit":"token","venue":"BENCH"})";
}

struct large_results : bench::bench_workspace {
  double result_mib = 0;

  large_results() {
    for (int input = 0; input < kTasks; ++input) {
      const std::string object = ingest("books-" + std::to_string(input), kInputRows,
                                        [input](int i) { return book_record(input, i); });
      json_value parameters = json_value::object();
      parameters.set("size", "100");
      auto task = task_prepare(*ws, "history", parameters, id_list({object}));
      check(task.has_value(), "prepare");
      auto run = task_run(*ws, (*task)["id"].as_string(), gate, generation);
      check(run.has_value(), run ? "" : run.error());
    }
    auto db = *open_connection(home);
    result_mib = static_cast<double>(*query_int64(db, "SELECT SUM(length(CAST(result AS BLOB))) FROM tasks")) / kMiB;
  }
};

large_results& shared_results() {
  static large_results r;
  return r;
}

// The answer of "state" as the router hands it to the page's bridge.
reply_text state_envelope(const large_results& r) {
  auto answer = state_action(*r.ws, json_value());
  check(answer.has_value(), answer ? "" : answer.error());
  return reply_envelope(std::move(answer));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// RapidJSON's parse (UTF-8 checked, numbers kept as text, as ours) and compact write.
std::size_t rapidjson_round_trip(std::string_view text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
  check(!d.HasParseError(), "rapidjson parse");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  d.Accept(writer);
  return buffer.GetSize();
}

// Each iteration times one state answer and one RapidJSON round trip of it.
void BM_StateEightLargeResults(benchmark::State& state) {
  large_results& r = shared_results();
  const std::string reference(state_envelope(r).view());
  (void)rapidjson_round_trip(reference);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const reply_text envelope = state_envelope(r);
    const double t = seconds_since(start);
    check(envelope.view() == reference, "the answer changed between calls");
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rapidjson_round_trip(envelope.view()));
    theirs += seconds_since(start);
    state.ResumeTiming();
    ours += t;
  }
  const double n = static_cast<double>(state.iterations());
  const double answer_mib = static_cast<double>(reference.size()) / kMiB;
  state.counters["answer_mib"] = answer_mib;
  state.counters["result_mib"] = r.result_mib;
  state.counters["state_ms"] = 1000 * ours / n;
  state.counters["rapidjson_ms"] = 1000 * theirs / n;
  state.counters["state_result_mib_s"] = r.result_mib * n / ours;
  state.counters["rapidjson_mib_s"] = answer_mib * n / theirs;
  state.counters["state_to_rapidjson"] = ours / theirs;
}
BENCHMARK(BM_StateEightLargeResults)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace varnoke

BENCHMARK_MAIN();
