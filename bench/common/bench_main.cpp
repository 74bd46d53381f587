// Runs the common benchmarks, then prints each JSON figure in MB/s beside its
// peers with the ratios, and the decimal operations in ns/op.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_document.h"

namespace {

class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      std::string name = r.benchmark_name();
      if (auto slash = name.find('/'); slash != std::string::npos) name.resize(slash);
      seconds_per_op[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, double> seconds_per_op;
};

}  // namespace

int main(int argc, char** argv) {
  // By default the heap stays resident between iterations, for every library
  // alike: on virtual machines where a fresh page costs tens of microseconds,
  // returning freed memory to the kernel would measure page faults instead of
  // the parsers. --cold keeps the C library's usual trimming.
  bool cold = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cold") == 0) {
      cold = true;
      for (int k = i; k < argc - 1; ++k) argv[k] = argv[k + 1];
      --argc;
      break;
    }
  }
  if (!cold) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);  // large blocks come from the heap too
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  collecting_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& t = reporter.seconds_per_op;
  const double mb = static_cast<double>(varnoke::bench::records_document().size()) / 1e6;
  auto rate = [&](const std::string& name) {
    auto it = t.find(name);
    return it == t.end() ? 0.0 : mb / it->second;
  };
  std::printf("\nJSON over a %.1f MB records document (MB/s, higher is better; heap %s)\n", mb,
              cold ? "trimmed between iterations" : "kept resident");
  std::printf("%-14s %10s %10s %10s %14s %14s\n", "", "varnoke", "rapidjson", "nlohmann",
              "vs rapidjson", "vs nlohmann");
  for (const char* what : {"parse", "write"}) {
    const double ours = rate(std::string("BM_varnoke_") + what);
    const double rj = rate(std::string("BM_rapidjson_") + what);
    const double nl = rate(std::string("BM_nlohmann_") + what);
    std::printf("%-14s %10.1f %10.1f %10.1f %13.2fx %13.2fx\n",
                what[0] == 'p' ? "strict parse" : "compact write", ours, rj, nl, rj > 0 ? ours / rj : 0,
                nl > 0 ? ours / nl : 0);
  }
  std::printf("\nDecimal operations (ns/op)\n");
  for (const char* op : {"add", "mul", "div", "parse", "text"}) {
    auto it = t.find(std::string("BM_decimal_") + op);
    if (it != t.end()) std::printf("%-8s %8.1f\n", op, it->second * 1e9);
  }
  return 0;
}
