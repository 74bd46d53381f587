// Store benchmarks: ingest of a 50 MiB JSON original with 100,000 records
// (time and peak memory), and at a full store (500 objects filling the
// 500 MiB budget) the state snapshot and an ingest's store budget check, each
// both repeated and as the first call after the workspace was opened.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "workspace/object_store.h"
#include "workspace/store_actions.h"
#include "workspace/workspace.h"

namespace varnoke {
namespace {

constexpr int kIngestRecords = 100000;
constexpr std::size_t kRecordBytes = 523;  // 100,000 of them with commas and brackets stay under 50 MiB
constexpr int kFullStoreObjects = 500;

double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

double current_rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string fresh_home() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "varnoke-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl + "/home";
}

// One record of exactly kRecordBytes of compact JSON, keys in byte order.
std::string record_text(int i) {
  std::string head = R"({"asks":[["0.42","1000"],["0.43","2500"]],"bids":[["0.40","1000"],["0.39","2500"]],)"
                     R"("kind":"book","market_id":"M)" + std::to_string(i % 977) + R"(","note":")";
  std::string tail = R"(","ts_ms":)" + std::to_string(1700000000000LL + i) + R"(,"venue":"BENCH"})";
  return head + std::string(kRecordBytes - head.size() - tail.size(), 'n') + tail;
}

std::string large_original() {
  std::string raw = "[";
  raw.reserve(static_cast<std::size_t>(kIngestRecords) * (kRecordBytes + 1) + 2);
  for (int i = 0; i < kIngestRecords; ++i) {
    if (i != 0) raw.push_back(',');
    raw += record_text(i);
  }
  raw.push_back(']');
  return raw;
}

void BM_IngestLargeJsonOriginal(benchmark::State& state) {
  const std::string raw = large_original();
  const json_array records = parse_json(raw)->as_array();
  double before_mib = 0;
  double extra_peak_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string home = fresh_home();
    auto ws = open_workspace(home);
    json_array copy = records;
    before_mib = current_rss_mib();
    state.ResumeTiming();
    auto r = ingest_into_active_project(home, raw, "large.json", json_value::object(), std::move(copy));
    state.PauseTiming();
    if (!r) state.SkipWithError(r.error().c_str());
    extra_peak_mib = std::max(extra_peak_mib, peak_rss_mib() - before_mib);
    ws->reset();
    std::filesystem::remove_all(std::filesystem::path(home).parent_path());
    state.ResumeTiming();
  }
  state.counters["original_mib"] = static_cast<double>(raw.size()) / (1024.0 * 1024.0);
  state.counters["rss_before_ingest_mib"] = before_mib;
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["ingest_peak_over_start_mib"] = extra_peak_mib;
}
BENCHMARK(BM_IngestLargeJsonOriginal)->Unit(benchmark::kMillisecond)->Iterations(3);

// 500 objects whose originals and rows fill the store budget, linked to the
// active project (rows written directly: the snapshot reads only the table).
struct full_store {
  std::string home;
  std::shared_ptr<workspace_handle> ws;
  full_store() {
    home = fresh_home();
    ws = *open_workspace(home);
    const std::string project = *active_project_id(home);
    const std::int64_t per_object = kStoreBudgetBytes / kFullStoreObjects;
    std::string rows = "[";
    for (int i = 0; rows.size() + kRecordBytes + 2 < static_cast<std::size_t>(per_object / 2); ++i) {
      if (i != 0) rows.push_back(',');
      rows += record_text(i);
    }
    rows.push_back(']');
    const std::int64_t bytes = per_object - static_cast<std::int64_t>(rows.size());
    auto db = *open_connection(home);
    (void)db.exec("BEGIN");
    for (int i = 0; i < kFullStoreObjects; ++i) {
      char id[65];
      std::snprintf(id, sizeof id, "%064x", i);
      char created[40];
      std::snprintf(created, sizeof created, "2026-01-01T00:%02d:%02d+00:00", i / 60 % 60, i % 60);
      const std::string meta = R"({"raw_sha256":")" + std::string(id) + R"(","venue":"BENCH"})";
      auto ins = *db.prepare("INSERT INTO objects VALUES(?,?,?,?,?,?)");
      (void)ins.bind_text(1, id);
      (void)ins.bind_text(2, "object-" + std::to_string(i));
      (void)ins.bind_int64(3, bytes);
      (void)ins.bind_text(4, meta);
      (void)ins.bind_text_unowned(5, rows);
      (void)ins.bind_text(6, created);
      (void)ins.run();
      auto link = *db.prepare("INSERT INTO links VALUES(?,?)");
      (void)link.bind_text(1, project);
      (void)link.bind_text(2, id);
      (void)link.run();
    }
    (void)db.exec("COMMIT");
  }
  // Drops the handle and opens the workspace again, as a new start of the program would.
  void reopen() {
    ws.reset();
    ws = *open_workspace(home);
  }
  ~full_store() {
    ws.reset();
    std::filesystem::remove_all(std::filesystem::path(home).parent_path());
  }
};

// One full store for all of these benchmarks: writing it takes longer than they do.
full_store& shared_full_store() {
  static full_store store;
  return store;
}

// The snapshot of the active project, with its 500 objects.
Status snapshot(const full_store& store) {
  auto snap = state_action(*store.ws, json_value());
  if (!snap) return fail(snap.error());
  // The snapshot comes as its text: count the object records in it.
  const json_text text = snap->is_written() ? snap->written_text() : json_text();
  std::size_t listed = 0;
  for (std::size_t at = text.find("\"object_id\":"); at != json_text::npos; at = text.find("\"object_id\":", at + 1)) {
    ++listed;
  }
  if (listed != static_cast<std::size_t>(kFullStoreObjects)) return fail("objects missing");
  return {};
}

// An ingest of a one-byte original at a full store: everything up to the store
// budget check, which refuses it ("storage_budget_exceeded").
Status ingest_refused_by_budget(const full_store& store) {
  auto r = ingest_into_active_project(store.home, "x", "x.json", json_value::object(), {});
  if (r) return fail("the full store accepted an object");
  if (r.error() != "storage_budget_exceeded") return fail(r.error());
  return {};
}

// Repeated calls, after one untimed call; the first call after an open is measured apart.
void run_repeated(benchmark::State& state, Status (*call)(const full_store&)) {
  full_store& store = shared_full_store();
  (void)call(store);
  for (auto _ : state) {
    if (auto s = call(store); !s) state.SkipWithError(s.error().c_str());
  }
}

// The first call after the workspace was opened (a fresh handle each time).
void run_first_after_open(benchmark::State& state, Status (*call)(const full_store&)) {
  full_store& store = shared_full_store();
  for (auto _ : state) {
    state.PauseTiming();
    store.reopen();
    state.ResumeTiming();
    if (auto s = call(store); !s) state.SkipWithError(s.error().c_str());
  }
}

void BM_StateFullStore(benchmark::State& state) { run_repeated(state, snapshot); }
BENCHMARK(BM_StateFullStore)->Unit(benchmark::kMillisecond);
void BM_StateFullStoreFirstAfterOpen(benchmark::State& state) { run_first_after_open(state, snapshot); }
BENCHMARK(BM_StateFullStoreFirstAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IngestBudgetCheckFullStore(benchmark::State& state) { run_repeated(state, ingest_refused_by_budget); }
BENCHMARK(BM_IngestBudgetCheckFullStore)->Unit(benchmark::kMillisecond);
void BM_IngestBudgetCheckFullStoreFirstAfterOpen(benchmark::State& state) {
  run_first_after_open(state, ingest_refused_by_budget);
}
BENCHMARK(BM_IngestBudgetCheckFullStoreFirstAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace varnoke

BENCHMARK_MAIN();
