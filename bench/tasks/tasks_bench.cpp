// Task benchmarks on a real workspace in a temporary home:
// - "task_run" over four inputs of 25,000 order-book snapshots each (read,
//   both hashes of every input, provenance, kernel "history", budget query,
//   commit): time and peak memory over the resident set before the run, from
//   a trimmed heap (cold) and from the heap the previous run left (warm);
// - the same steps one by one from a trimmed heap, with the time and the
//   resident memory after each;
// - "task_preflight" over 500 selected objects of 200 records each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "../common/bench_workspace.h"
#include "common/sha256.h"
#include "common/time_text.h"
#include "tasks/analysis_kernel.h"
#include "tasks/run_inputs.h"
#include "tasks/stored_inputs.h"
#include "tasks/task_actions.h"
#include "workspace/object_store.h"
#include "workspace/workspace.h"

namespace varnoke {
namespace {

constexpr int kRunInputs = 4;
constexpr int kRecordsPerRunInput = 25'000;
constexpr int kPreflightObjects = 500;
constexpr int kRecordsPerPreflightObject = 200;

// Resident and peak resident memory from /proc/self/status, in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}
double rss_mib() { return status_mib("VmRSS:"); }
double peak_mib() { return status_mib("VmHWM:"); }
// Returns freed memory to the system and restarts the peak at the current size.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string book_record(int object, int i) {
  return R"({"asks":[["0.42","1000"],["0.43","2500"],["0.44","4000"]],"bids":[["0.40","1000"],["0.39","2500"],)"
         R"(["0.38","4000"]],"kind":"book","market_id":"M)" +
         std::to_string((object * 7919 + i) % 997) + R"(","outcome":"YES","snapshot":true,"ts_ms":)" +
         std::to_string(1700000000000LL + i) + R"(,"unit":"token","venue":"BENCH"})";
}

// A workspace holding generated order-book snapshots, `object` telling apart
// the objects of one run.
struct bench_workspace : bench::bench_workspace {
  std::string ingest(int object, int records) {
    return bench::bench_workspace::ingest("books-" + std::to_string(object), records,
                                          [object](int i) { return book_record(object, i); });
  }
};

struct run_fixture : bench_workspace {
  std::vector<std::string> inputs;
  std::string template_id;
  run_fixture() {
    for (int i = 0; i < kRunInputs; ++i) inputs.push_back(ingest(i, kRecordsPerRunInput));
    auto prepared = task_prepare(*ws, "history", json_value::object(), id_list(inputs));
    if (!prepared) std::abort();
    template_id = (*prepared)["id"].as_string();
  }
  // A fresh prepared copy of the frozen task; earlier copies and their results are dropped.
  std::string fresh_task(int n) {
    const std::string id = "bench-" + std::to_string(n);
    exec("DELETE FROM tasks WHERE id LIKE 'bench-%'");
    exec("INSERT INTO tasks(id,project,module,status,inputs,parameters,created_at) SELECT '" + id +
         "',project,module,'prepared',inputs,parameters,created_at FROM tasks WHERE id='" + template_id + "'");
    return id;
  }
};

run_fixture& shared_run_fixture() {
  static run_fixture f;
  return f;
}

// Arg 1: cold, every run starts from a trimmed heap and faults its pages in
// (its peak is measured); arg 0: warm, the heap of the previous run is reused.
void BM_TaskRun100k(benchmark::State& state) {
  run_fixture& f = shared_run_fixture();
  const bool cold = state.range(0) == 1;
  int n = cold ? 100 : 200;
  double peak_over = 0, before = 0;
  std::size_t result_rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = f.fresh_task(n++);
    if (cold) reset_peak();
    before = rss_mib();
    state.ResumeTiming();
    auto result = task_run(*f.ws, id, f.gate, f.generation);
    state.PauseTiming();
    if (!result) state.SkipWithError(result.error().c_str());
    result_rows = (*result)["results"].size();
    result = json_value();
    peak_over = std::max(peak_over, peak_mib() - before);
    state.ResumeTiming();
  }
  state.counters["input_records"] = kRunInputs * kRecordsPerRunInput;
  state.counters["result_rows"] = static_cast<double>(result_rows);
  state.counters["rss_before_mib"] = before;
  if (cold) state.counters["peak_over_before_mib"] = peak_over;
}
BENCHMARK(BM_TaskRun100k)->ArgName("cold")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// The run's steps one after the other, as task_run performs them.
void BM_TaskRunSteps(benchmark::State& state) {
  run_fixture& f = shared_run_fixture();
  using clock = std::chrono::steady_clock;
  std::map<std::string, double> ms, mib;
  auto lap = [](clock::time_point& t) {
    const auto now = clock::now();
    const double d = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return d;
  };
  int n = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = f.fresh_task(n++);
    reset_peak();
    const double base = rss_mib();
    state.ResumeTiming();
    auto t = clock::now();
    auto db = *open_connection(f.home);
    std::vector<std::pair<std::string, std::string>> stored;  // rows, meta
    for (const auto& input : f.inputs) {
      auto stmt = *db.prepare("SELECT rows,meta FROM objects WHERE sha=?");
      (void)stmt.bind_text(1, input);
      (void)stmt.step();
      stored.emplace_back(*stmt.column_text(0), *stmt.column_text(1));
    }
    ms["1_read"] += lap(t);
    mib["1_read"] = rss_mib() - base;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      benchmark::DoNotOptimize(sha256_hex(read_original(f.home, f.inputs[i]).bytes));
      benchmark::DoNotOptimize(sha256_hex(stored[i].first));
    }
    ms["2_verify_hashes"] += lap(t);
    mib["2_verify_hashes"] = rss_mib() - base;
    std::vector<json_value> parsed;
    for (auto& s : stored) parsed.push_back(*parse_json(s.first));
    ms["3_parse_records"] += lap(t);
    mib["3_parse_records"] = rss_mib() - base;
    json_array rows;
    rows.reserve(kRunInputs * kRecordsPerRunInput);
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      const json_value provenance = row_provenance(f.inputs[i], *parse_json(stored[i].second));
      for (json_value& r : parsed[i].as_array()) {
        r.set("_provenance", provenance);
        rows.push_back(std::move(r));
      }
    }
    ms["4_provenance"] += lap(t);
    mib["4_provenance"] = rss_mib() - base;
    auto result = run_analysis("history", rows, json_value::object());
    ms["5_kernel_history"] += lap(t);
    mib["5_kernel_history"] = rss_mib() - base;
    const std::string text = to_compact_json(*result);
    ms["6_result_text"] += lap(t);
    auto sum = query_int64(db, "SELECT COALESCE(SUM(length(result)),0) FROM tasks");
    benchmark::DoNotOptimize(sum);
    ms["7_budget_query"] += lap(t);
    auto stmt = *db.prepare("UPDATE tasks SET status='completed',result=? WHERE id=?");
    (void)stmt.bind_text_unowned(1, text);
    (void)stmt.bind_text(2, id);
    (void)stmt.run();
    ms["8_commit"] += lap(t);
    mib["peak"] = std::max(mib["peak"], peak_mib() - base);
  }
  for (const auto& [k, v] : ms) state.counters[k + "_ms"] = v / static_cast<double>(state.iterations());
  for (const auto& [k, v] : mib) state.counters[k + "_mib"] = v;
}
BENCHMARK(BM_TaskRunSteps)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Preflight500Objects(benchmark::State& state) {
  static bench_workspace f;
  static std::vector<std::string> objects = [] {
    std::vector<std::string> ids;
    for (int i = 0; i < kPreflightObjects; ++i) ids.push_back(f.ingest(i, kRecordsPerPreflightObject));
    return ids;
  }();
  const json_value selection = f.id_list(objects);
  double peak_over = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const double before = rss_mib();
    state.ResumeTiming();
    auto plan = task_preflight(*f.ws, "history", json_value::object(), selection);
    state.PauseTiming();
    if (!plan || !(*plan)["can_prepare"].is_true()) state.SkipWithError("preflight refused");
    peak_over = std::max(peak_over, peak_mib() - before);
    state.ResumeTiming();
  }
  state.counters["objects"] = kPreflightObjects;
  state.counters["records"] = kPreflightObjects * kRecordsPerPreflightObject;
  state.counters["peak_over_before_mib"] = peak_over;
}
BENCHMARK(BM_Preflight500Objects)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace varnoke

int main(int argc, char** argv) {
  // Freed memory stays with the process unless a benchmark trims it on purpose,
  // so warm runs measure the work, not the page faults of a fresh heap.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_MAX, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
