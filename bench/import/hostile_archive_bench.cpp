// The restore of hostile evidence packages whose end records ask the archive
// library to parse one central directory over and over, or to grow its entry
// table for counts below their directories, or to compare directories with
// costly local headers, or whose names crowd one bucket of its name table,
// into a real workspace: the archives that used to keep the restore busy for
// seconds or minutes (or eat gigabytes), the worst flood the comment window
// allows (a directory filling the 50 MiB file, and as many end records
// pointing at it as the comment holds), and the costliest archives that are
// still handed to the library (one directory, two end records whose
// directories are also compared with their local headers, or crowded names,
// right at the bound). Each case reports its answer's time, the answer
// itself and the most resident memory the process held during a restore.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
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
using varnoke::testing::build_named_directory;
using varnoke::testing::build_recompared_directory;
using varnoke::testing::build_shared_local_header;
using varnoke::testing::build_test_zip;
using varnoke::testing::central_extra;
using varnoke::testing::same_bucket_names;
using varnoke::testing::same_hash_names;
using varnoke::testing::test_zip_entry;
using varnoke::testing::unicode_path_headers;
using varnoke::testing::with_end_record_copies;

constexpr std::size_t kCommentRecords = 2978;  // 2,978 x 22 bytes fill the 65,535 bytes of a comment
constexpr std::size_t kFileBudgetBytes = 52'428'800;

// Clears the process's peak resident size (Linux), so that the next reading
// shows only what was reached after it.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size since the last reset, in MiB.
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;  // the figure is in kB
  }
  return 0;
}

// Empty stored entries with empty names: local headers the library can check.
std::string stored_entries(std::size_t n) {
  return build_test_zip(std::vector<test_zip_entry>(n, test_zip_entry("", "", false)));
}

// `entries` central headers naming one local header of `fields` extra fields, and two end records.
std::string shared(std::size_t fields, std::size_t entries, central_extra extra) {
  return with_end_record_copies(build_shared_local_header(fields, entries, extra), 1);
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
    case 4:
      return with_end_record_copies(stored_entries(12'500), 1);
    case 5:
      return shared(1'000, 42, central_extra::empty_field);
    case 6:
      return with_end_record_copies(build_bare_directory(40'000), 1);
    case 7:
      return build_bare_directory(1'072'795);  // counted as 24,219
    case 8:
      return shared(16'000, 100, central_extra::empty_field);
    case 9:
      return shared(16'000, 1'000, central_extra::empty_field);
    case 10:
      return shared(16'000, 2'000, central_extra::none);
    case 11:
      return shared(16'000, 4'000, central_extra::none);
    case 12:
      return shared(16'000, 2'000, central_extra::zip64_place);
    case 13:
      return build_recompared_directory(20'000, kCommentRecords);
    case 14:
      return build_named_directory(same_hash_names(40'000));
    case 15:
      return build_named_directory(same_bucket_names(40'000, 16));
    case 16:
      return build_named_directory(unicode_path_headers(same_hash_names(40'000)));
    case 17:
      return build_named_directory(same_hash_names(10'000));
    case 18:
      return build_named_directory(same_bucket_names(10'000, 14));
    case 19:
      return build_named_directory(same_bucket_names(12'990, 15));
    default:
      return with_end_record_copies(build_bare_directory(1, 0), kCommentRecords);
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
  double peak_mib = 0;
  for (auto _ : state) {
    reset_peak_memory();
    const auto start = std::chrono::steady_clock::now();
    auto r = varnoke::import_file(**ws, file, varnoke::json_value());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak_mib = std::max(peak_mib, peak_memory_mib());
    answer = r ? "restored" : r.error();
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = peak_mib;
  state.SetLabel(answer);
  ws->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_RestoreHostileArchive)
    // 0, 1: the two slow floods; 2: the worst flood; 3: the costliest single
    // directory let through; 4, 5: the costliest two end records let through,
    // with plain and with costly local headers; 6: two directories of 40,000
    // entries; 7: a count that wraps; 8-12: one local header of 16,000 extra
    // fields named by 100 or 1,000 entries with extra fields of their own, by
    // 2,000 or 4,000 without, by 2,000 placed in ZIP64 fields; 13: a directory
    // compared again for each of 2,978 end records; 14-16: 40,000 names of one
    // hash, of one bucket of the 65,536 libzip reserves for them, of one hash
    // in Unicode Path fields; 17, 18: 10,000 names of one hash, of one bucket;
    // 19: the most names of one bucket let through; 20: a directory of one
    // entry counted as none, behind 2,978 more end records of it.
    ->ArgName("case")
    ->DenseRange(0, 20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
