// The phases of an export, timed inside the benchmark's child: the linker's
// --wrap (CMakeLists.txt) sends the calls of the functions that make each
// phase through timing wrappers (export_phases.cpp). Single-threaded.
#pragma once

#include <chrono>

enum phase : int { kChecks, kParse, kRedaction, kRecordsText, kOriginalReading, kReports, kDeflate, kWriteFile, kPhases };

// Seconds per phase since the last reset.
extern double g_phase_seconds[kPhases];

// Times one wrapped call. A call made inside another one counts towards the
// outer one (html_report writes compact JSON too); only Deflate, which runs
// inside write_export_file, is counted on its own, to be taken off writing.
class phase_scope {
 public:
  explicit phase_scope(phase p) : p_(p), counts_(p == kDeflate || open_ == 0) {
    if (p_ != kDeflate) ++open_;
    if (counts_) start_ = std::chrono::steady_clock::now();
  }
  ~phase_scope() {
    if (p_ != kDeflate) --open_;
    if (counts_) g_phase_seconds[p_] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  phase_scope(const phase_scope&) = delete;
  phase_scope& operator=(const phase_scope&) = delete;

 private:
  static inline int open_ = 0;  // wrapped calls under way, Deflate aside
  phase p_;
  bool counts_;
  std::chrono::steady_clock::time_point start_;
};
