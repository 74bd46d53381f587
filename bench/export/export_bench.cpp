// Export of an evidence package at the 49 MiB included-data budget (20 objects
// of order-book records, originals and normalized records), beside Debian's
// `zip -6` writing the same entries from files in the same run: once with JSON
// originals that are their records text, once with imported CSV originals of
// the same total size, whose records the export derives again; then the
// restore of the first package into a fresh workspace. Every measured run is a
// child process, so its peak resident memory is its own; each child times
// only its own operation. The export's time is split by phase
// (export_phases.h): nothing in the production code measures itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "export/export_project.h"
#include "export_phases.h"
#include "import/import_file.h"
#include "import/parse_import_file.h"
#include "import/zip_reader.h"
#include "workspace/object_store.h"
#include "workspace/workspace.h"

namespace {

namespace fs = std::filesystem;

constexpr int kObjects = 20;
// The original and the records of one object together.
constexpr std::size_t kIncludedBytesPerObject = varnoke::kMaxIncludedDataBytes / kObjects - 128;
// A JSON object's original is the compact JSON of its records, so it counts twice.
constexpr std::size_t kRowsBytesPerObject = kIncludedBytesPerObject / 2;
constexpr const char* kImportOptions = R"({"license":"user_owned","venue":"bench"})";

enum class originals { json_records, csv_files };

struct run_result {
  double seconds = 0;
  double phases[kPhases] = {};  // seconds per phase, of an export
  double cpu_seconds = 0;  // user + system time of the whole child, less sensitive to a busy machine
  double peak_mib = 0;
  bool ok = false;
};

double cpu_of(const rusage& ru) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// The seconds `op` takes, or none when it fails.
std::optional<double> timed(const std::function<bool()>& op) {
  const auto start = std::chrono::steady_clock::now();
  if (!op()) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` in a child that reports the seconds of its measured part through a pipe.
run_result in_child(const std::function<std::optional<double>()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::fill(std::begin(g_phase_seconds), std::end(g_phase_seconds), 0.0);
    const std::optional<double> s = work();
    if (!s) _exit(1);
    if (::write(fds[1], &*s, sizeof *s) != sizeof *s) _exit(3);
    if (::write(fds[1], g_phase_seconds, sizeof g_phase_seconds) != sizeof g_phase_seconds) _exit(3);
    _exit(0);
  }
  ::close(fds[1]);
  run_result out;
  const bool got = ::read(fds[0], &out.seconds, sizeof out.seconds) == sizeof out.seconds &&
                   ::read(fds[0], out.phases, sizeof out.phases) == sizeof out.phases;
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  out.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.cpu_seconds = cpu_of(ru);
  out.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return out;
}

// `zip -6` over the files of `dir`, timed from outside (fork and exec included).
run_result run_zip_program(const std::string& dir, const std::vector<std::string>& names) {
  fs::remove(dir + "/program.zip");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    std::vector<const char*> argv = {"zip", "-6", "-q", "-X", "-D", "program.zip"};
    for (const auto& n : names) argv.push_back(n.c_str());
    argv.push_back(nullptr);
    ::execvp("zip", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  run_result out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.cpu_seconds = cpu_of(ru);
  out.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return out;
}

// Order-book records of varied prices and sizes, about `bytes` of compact JSON.
std::string book_records(int object, std::size_t bytes) {
  std::mt19937 rng(static_cast<unsigned>(object) * 7919u + 1);
  std::string out = "[";
  for (int r = 0; out.size() + 600 < bytes; ++r) {
    if (r) out.push_back(',');
    char head[160];
    std::snprintf(head, sizeof head, R"({"asks":[)");
    out += head;
    for (int side = 0; side < 2; ++side) {
      if (side) out += R"(],"bids":[)";
      for (int i = 0; i < 8; ++i) {
        char level[48];
        std::snprintf(level, sizeof level, R"(%s["0.%04u","%u.%02u"])", i ? "," : "",
                      static_cast<unsigned>(3900 + rng() % 300), static_cast<unsigned>(rng() % 50000),
                      static_cast<unsigned>(rng() % 100));
        out += level;
      }
    }
    char tail[160];
    std::snprintf(tail, sizeof tail, R"(],"kind":"book","market_id":"MKT-%d","outcome":"YES","ts_ms":%lld,"venue":"bench"})",
                  static_cast<int>(rng() % 250), 1'700'000'000'000LL + r * 250LL);
    out += tail;
  }
  return out + "]";
}

// One price level side of a CSV row: a JSON array of [price, size] texts in a
// quoted cell, its quotes doubled.
void append_levels_cell(std::string& out, std::mt19937& rng) {
  out += "\"[";
  for (int i = 0; i < 8; ++i) {
    char level[64];
    std::snprintf(level, sizeof level, R"(%s[""0.%04u"",""%u.%02u""])", i ? "," : "",
                  static_cast<unsigned>(3900 + rng() % 300), static_cast<unsigned>(rng() % 50000),
                  static_cast<unsigned>(rng() % 100));
    out += level;
  }
  out += "]\"";
}

// The same order books as a CSV file of about `bytes`, the levels as embedded JSON texts.
std::string book_csv(int object, std::size_t bytes) {
  std::mt19937 rng(static_cast<unsigned>(object) * 7919u + 1);
  std::string out = "asks,bids,kind,market_id,outcome,ts_ms,venue\n";
  for (int r = 0; out.size() + 600 < bytes; ++r) {
    append_levels_cell(out, rng);
    out.push_back(',');
    append_levels_cell(out, rng);
    char tail[96];
    std::snprintf(tail, sizeof tail, ",book,MKT-%d,YES,%lld,bench\n", static_cast<int>(rng() % 250),
                  1'700'000'000'000LL + r * 250LL);
    out += tail;
  }
  return out;
}

// The compact text of the records the import makes of a CSV file.
std::size_t csv_records_bytes(const std::string& csv) {
  auto records = varnoke::parse_import_file(csv, "csv", *varnoke::parse_json(kImportOptions));
  if (!records) throw std::runtime_error(records.error());
  return varnoke::to_compact_json(varnoke::json_value(std::move(*records))).size();
}

// A CSV file whose bytes and records' bytes together come close to the object's share of the budget.
std::string csv_within_share(int object) {
  const std::size_t trial = kIncludedBytesPerObject / 2;
  const double per_byte =
      static_cast<double>(trial + csv_records_bytes(book_csv(object, trial))) / static_cast<double>(trial);
  for (auto bytes = static_cast<std::size_t>(static_cast<double>(kIncludedBytesPerObject) / per_byte);;
       bytes -= bytes / 200) {
    std::string csv = book_csv(object, bytes);
    if (csv.size() + csv_records_bytes(csv) <= kIncludedBytesPerObject) return csv;
  }
}

struct bench_data {
  std::string dir, home, package, files;
  std::vector<std::string> entry_names;
  std::uint64_t included = 0;

  explicit bench_data(originals kind) {
    std::string tmpl = (fs::temp_directory_path() / "varnoke-export-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    home = dir + "/home";
    package = dir + "/package.zip";
    files = dir + "/files";
    auto ws = varnoke::open_workspace(home);
    if (!ws) throw std::runtime_error(ws.error());
    for (int i = 0; i < kObjects; ++i) {
      if (kind == originals::csv_files) {
        // Imported as a user imports it: the records are the import's own.
        const std::string path = dir + "/books-" + std::to_string(i) + ".csv";
        const std::string csv = csv_within_share(i);
        std::ofstream(path, std::ios::binary) << csv;
        auto imported = varnoke::import_file(**ws, path, *varnoke::parse_json(kImportOptions));
        if (!imported) throw std::runtime_error(imported.error());
        included += csv.size() + csv_records_bytes(csv);
        continue;
      }
      const std::string rows = book_records(i, kRowsBytesPerObject);
      auto records = varnoke::parse_json(rows);
      auto meta = varnoke::parse_json(kImportOptions);
      auto stored = varnoke::ingest_into_active_project(home, rows, "books-" + std::to_string(i) + ".json", *meta,
                                                        std::move(records->as_array()));
      if (!stored) throw std::runtime_error(stored.error());
      included += 2 * rows.size();
    }
  }
  ~bench_data() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The entries of the exported package as files, for the zip program.
  bool unpack() {
    std::ifstream in(package, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto reader = varnoke::zip_reader::open(std::move(bytes));
    if (!reader) return false;
    entry_names.clear();
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
      auto header = reader->entry(i);
      auto content = reader->read(i, header->declared_size);
      if (!content) return false;
      fs::create_directories(fs::path(files + "/" + header->name).parent_path());
      std::ofstream(files + "/" + header->name, std::ios::binary) << *content;
      entry_names.push_back(header->name);
    }
    return true;
  }
};

// Each kind is made once, when a benchmark first asks for it.
bench_data& data(originals kind) {
  if (kind == originals::json_records) {
    static bench_data json_data(originals::json_records);
    return json_data;
  }
  static bench_data csv_data(originals::csv_files);
  return csv_data;
}

std::optional<double> export_once(const bench_data& d) {
  auto ws = varnoke::open_workspace(d.home);
  if (!ws) return std::nullopt;
  return timed([&] {
    auto answer = varnoke::export_project(**ws, d.package, "zip", "en", true);
    if (!answer) std::fprintf(stderr, "export failed: %s\n", answer.error().c_str());
    return answer.has_value();
  });
}

void export_beside_zip6(benchmark::State& state, bench_data& d) {
  double ours = 0, theirs = 0, ours_cpu = 0, theirs_cpu = 0, ours_peak = 0, theirs_peak = 0;
  double phases[kPhases] = {};
  bool unpacked = false;
  for (auto _ : state) {
    run_result mine = in_child([&] { return export_once(d); });
    if (!mine.ok) {
      state.SkipWithError("export failed");
      break;
    }
    if (!unpacked && !(unpacked = d.unpack())) {
      state.SkipWithError("package unreadable");
      break;
    }
    run_result zip = run_zip_program(d.files, d.entry_names);
    if (!zip.ok) {
      state.SkipWithError("zip -6 failed (is Debian's zip installed?)");
      break;
    }
    state.SetIterationTime(mine.seconds);
    ours += mine.seconds;
    theirs += zip.seconds;
    ours_cpu += mine.cpu_seconds;
    theirs_cpu += zip.cpu_seconds;
    ours_peak = std::max(ours_peak, mine.peak_mib);
    theirs_peak = std::max(theirs_peak, zip.peak_mib);
    for (int p = 0; p < kPhases; ++p) phases[p] += mine.phases[p];
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["included_MiB"] = static_cast<double>(d.included) / (1024.0 * 1024.0);
  state.counters["package_MiB"] = static_cast<double>(fs::file_size(d.package)) / (1024.0 * 1024.0);
  state.counters["ours_s"] = ours / n;
  state.counters["ours_peak_MiB"] = ours_peak;
  state.counters["zip6_s"] = theirs / n;
  state.counters["zip6_peak_MiB"] = theirs_peak;
  state.counters["zip6_package_MiB"] =
      static_cast<double>(fs::file_size(d.files + "/program.zip")) / (1024.0 * 1024.0);
  if (theirs > 0) state.counters["ours_over_zip6"] = ours / theirs;
  // Where the export's wall time goes. Reading: the snapshot, the database's
  // rows and the stored originals; the originals' own reading: parsing and
  // judging an original that is not its records text; writing: libzip's
  // archive in memory, the file, its sync and the rename.
  auto split = [&](phase p) { return phases[p] / n; };
  const double writing = split(kWriteFile) - split(kDeflate);
  state.counters["split_read_s"] = ours / n - split(kChecks) - split(kRedaction) - split(kRecordsText) -
                                   split(kOriginalReading) - split(kReports) - split(kWriteFile);
  state.counters["split_read_json_parse_s"] = split(kParse);  // part of reading
  state.counters["split_checks_sha256_s"] = split(kChecks);
  state.counters["split_redaction_s"] = split(kRedaction);
  state.counters["split_records_text_s"] = split(kRecordsText);
  state.counters["split_original_reading_s"] = split(kOriginalReading);
  state.counters["split_manifest_reports_s"] = split(kReports);
  state.counters["split_deflate_s"] = split(kDeflate);
  state.counters["split_writing_s"] = writing;
  // The child's CPU time includes opening the workspace, which the wall time leaves out.
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["zip6_cpu_s"] = theirs_cpu / n;
  if (theirs_cpu > 0) state.counters["ours_over_zip6_cpu"] = ours_cpu / theirs_cpu;
}

void BM_ExportPackageBesideZip6(benchmark::State& state) { export_beside_zip6(state, data(originals::json_records)); }

void BM_ExportCsvPackageBesideZip6(benchmark::State& state) { export_beside_zip6(state, data(originals::csv_files)); }

void BM_RestorePackage(benchmark::State& state) {
  bench_data& d = data(originals::json_records);
  if (!fs::exists(d.package) && !in_child([&] { return export_once(d); }).ok) {
    state.SkipWithError("export failed");
    return;
  }
  double peak = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string home = d.dir + "/restore-" + std::to_string(round++);
    // The fresh workspace is made in the child too, before the clock starts.
    run_result r = in_child([&]() -> std::optional<double> {
      auto ws = varnoke::open_workspace(home);
      if (!ws) return std::nullopt;
      return timed([&] { return varnoke::import_file(**ws, d.package, varnoke::json_value()).has_value(); });
    });
    if (!r.ok) {
      state.SkipWithError("restore failed");
      break;
    }
    state.SetIterationTime(r.seconds);
    peak = std::max(peak, r.peak_mib);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  state.counters["package_MiB"] = static_cast<double>(fs::file_size(d.package)) / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = peak;
}

BENCHMARK(BM_ExportPackageBesideZip6)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsvPackageBesideZip6)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestorePackage)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
