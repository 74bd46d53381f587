// The restore of hostile evidence packages whose end records ask the archive
// library to parse one central directory over and over, into a real
// workspace: the two archives that used to keep the restore busy for tens of
// seconds, the worst one the comment window allows (a directory filling the
// 50 MiB file, and as many end records pointing at it as the comment holds),
// and the costliest archives that are still handed to the library (one
// directory, or two end records whose directories are also compared with
// their local headers, right at the bound). Each case reports its answer's
// time and the answer itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "import/import_file.h"
#include "import/test_zip.h"
#include "workspace/workspace.h"

namespace {

namespace fs = std::filesystem;
using varnoke::testing::build_bare_directory;
using varnoke::testing::build_test_zip;
using varnoke::testing::test_zip_entry;
using varnoke::testing::with_end_record_copies;

constexpr std::size_t kCommentRecords = 2978;  // 2,978 x 22 bytes fill the 65,535 bytes of a comment
constexpr std::size_t kFileBudgetBytes = 52'428'800;

// Empty stored entries with empty names: local headers the library can check.
std::string stored_entries(std::size_t n) {
  return build_test_zip(std::vector<test_zip_entry>(n, test_zip_entry("", "", false)));
}

std::string archive(int which) {
  switch (which) {
    case 0:
      return with_end_record_copies(build_bare_directory(1000), 2969);
    case 1:
      return with_end_record_copies(build_bare_directory(65535), 49);
    case 2:
      return with_end_record_copies(build_bare_directory((kFileBudgetBytes - 22 * (kCommentRecords + 1)) / 46),
                                    kCommentRecords);
    case 3:
      return build_bare_directory(100'000);
    default:
      return with_end_record_copies(stored_entries(25'000), 1);
  }
}

void BM_RestoreHostileArchive(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "varnoke-hostile-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string file = dir + "/package.zip";
  {
    const std::string bytes = archive(static_cast<int>(state.range(0)));
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto ws = varnoke::open_workspace(dir + "/home");
  if (!ws) {
    state.SkipWithError("workspace");
    return;
  }
  std::string answer;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = varnoke::import_file(**ws, file, varnoke::json_value());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    answer = r ? "restored" : r.error();
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  state.SetLabel(answer);
  ws->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_RestoreHostileArchive)
    ->ArgName("case")  // 0, 1: the two slow archives; 2: the worst flood; 3, 4: the costliest let through
    ->DenseRange(0, 4)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
