// Decoding a Parquet file of 100,000 rows (about 50 MiB, written by DuckDB) into
// records, beside DuckDB in the same run reading the same file natively and
// writing its rows as JSON (COPY ... TO ... (FORMAT json), one thread), as the
// import benchmark measures it; reports the time ratio and the peak memory of
// each side. Needs node and npm (DuckDB from npm, installed into bench/parquet
// on first use).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "import/parquet/parquet_reader.h"

// posix_spawnp gets this pointer, so node and npm run with the same environment, PATH included, as
// the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One count for the registered benchmark, the direct comparison and the DuckDB script, which gets
// it as an argument, so both sides take their best from equally many runs.
constexpr int kTimedRuns = 3;

const fs::path kBenchDir = fs::path(VARNOKE_SOURCE_DIR) / "bench" / "parquet";

// The data sits beside the executable, not in the source tree. The path is absolute, so it still
// holds in a child that runs in kBenchDir.
fs::path data_file() {
  return fs::canonical("/proc/self/exe").parent_path() / "parquet-bench-data" / "rows_100000.parquet";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A status of -1 means the program never started. Otherwise it is the raw wait status, which is 0
// only after a normal exit with code 0, so callers compare it with 0.
struct child_result {
  int status = -1;
  long peak_kib = 0;
  std::string out;
};

// Runs a program with its standard output captured; peak memory from wait4.
child_result run(std::vector<std::string> args, const fs::path& cwd) {
  child_result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Changes the directory of the child alone; the script name "duckdb_side.mjs" resolves against
  // it.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is taken by value and so stays writable and
  // alive through the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  // The output is drained before the wait: a child that fills the pipe would block on its write
  // and never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  struct rusage usage {};
  wait4(pid, &r.status, 0, &usage);
  r.peak_kib = usage.ru_maxrss;
  return r;
}

// Each step is skipped when its result already exists, so a data file once written is reused until
// it is deleted.
bool prepare() {
  if (!fs::exists(kBenchDir / "node_modules" / "@duckdb" / "node-api")) {
    auto npm = run({"npm", "install", "--no-audit", "--no-fund", "--silent"}, kBenchDir);
    if (npm.status != 0) {
      std::fprintf(stderr, "parquet_bench: npm install failed in %s\n", kBenchDir.c_str());
      return false;
    }
  }
  fs::path file = data_file();
  if (!fs::exists(file)) {
    fs::create_directories(file.parent_path());
    auto made = run({"node", "duckdb_side.mjs", "make", file.string()}, kBenchDir);
    if (made.status != 0) {
      std::fprintf(stderr, "parquet_bench: could not write %s\n", file.c_str());
      return false;
    }
  }
  return true;
}

void BM_read_parquet_rows(benchmark::State& state) {
  // Read once outside the loop, so the timing covers decoding from memory and no file access.
  const std::string bytes = read_all(data_file());
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = varnoke::read_parquet_rows(bytes);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    rows = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_read_parquet_rows)->Unit(benchmark::kMillisecond)->Iterations(kTimedRuns);

// Best of a few decodes; the peak memory of one read and decode, measured in a child.
void compare_with_duckdb() {
  const fs::path file = data_file();
  const std::string bytes = read_all(file);
  double best_ms = 1e300;
  for (int i = 0; i < kTimedRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto r = varnoke::read_parquet_rows(bytes);
    // The clock is read while r is still alive, so freeing the records is not counted here.
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start).count());
  }
  long ours_peak_kib = 0;
  if (pid_t pid = fork(); pid == 0) {
    auto r = varnoke::read_parquet_rows(read_all(file));
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent,
    // which could print pending output twice.
    _exit(r ? 0 : 1);
  } else if (pid > 0) {
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ours_peak_kib = usage.ru_maxrss;
  }
  const fs::path duck_out = file.parent_path() / "duckdb-out.json";
  auto duck = run({"node", "duckdb_side.mjs", "read", file.string(), std::to_string(kTimedRuns), duck_out.string()},
                  kBenchDir);
  fs::remove(duck_out);
  double duck_ms = 0;
  if (auto at = duck.out.find("\"best_ms\":"); duck.status == 0 && at != std::string::npos) {
    // The key with its quotes and colon is 10 characters long. In {"best_ms":412.5} it is found at
    // 1, the text from 11 on is 412.5} and stod stops at the brace.
    duck_ms = std::stod(duck.out.substr(at + 10));
  } else {
    std::fprintf(stderr, "parquet_bench: the DuckDB side failed: %s\n", duck.out.c_str());
  }
  std::printf("\nparquet: %s (%.1f MiB, 100,000 rows)\n", file.filename().c_str(),
              static_cast<double>(bytes.size()) / (1 << 20));
  std::printf("parquet: ours   best %8.1f ms  peak RSS %6.1f MiB (file bytes included)\n", best_ms,
              static_cast<double>(ours_peak_kib) / 1024);
  std::printf("parquet: duckdb best %8.1f ms  peak RSS %6.1f MiB (node process; native COPY to JSON, 1 thread)\n",
              duck_ms, static_cast<double>(duck.peak_kib) / 1024);
  // duck_ms stays 0 when the DuckDB side failed, and then no ratio is printed. With 300 ms against
  // 400 ms the line shows 0.75 and 1.33.
  if (duck_ms > 0) {
    std::printf("parquet: time ratio ours/duckdb = %.2f (duckdb/ours = %.2f)\n", best_ms / duck_ms, duck_ms / best_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first, since both the benchmark and the comparison read the data file it creates.
  if (!prepare()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_with_duckdb();
  return 0;
}
