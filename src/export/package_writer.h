// The last step of an export: the budget of the whole output, then the output
// (Markdown, HTML or the ZIP evidence package) written to a temporary file
// beside the target, synced and renamed over it, so the target is replaced
// whole or left as it was, and a failure leaves no temporary file. Every step
// works in the target's folder as first opened, also when the folder is
// swapped meanwhile. The package layout is fixed here. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace varnoke {

// HTML report + included data + manifest text, inclusive: 50 MiB less 64 KiB.
inline constexpr std::uint64_t kMaxExportOutputBytes = 52'363'264;

// One package entry after "manifest.json" and "report.html".
struct package_entry {
  std::string name;
  std::string bytes;
};

// `entries` are the included objects' entries in manifest order; `included_total`
// is the sum of their byte lengths. Errors: "package_export_budget_50mb_exceeded",
// "unsupported_export_format", the file system's and libzip's texts.
Status write_export_file(std::string_view format, const std::string& target, const std::string& manifest_text,
                         const std::string& html_report, const std::string& markdown_report,
                         const std::vector<package_entry>& entries, std::uint64_t included_total);

// The temporary file beside `target`: its last component replaced by
// ".varnoke-export-" + a new UUID + ".tmp".
std::string export_temp_path(const std::string& target);

// Seams for tests of the temporary file; production leaves them as they are.
struct export_write_seams {
  // Behave as on a file system without unnamed files (O_TMPFILE).
  bool refuse_unnamed_files = false;
  // Called once the output is written and synced, before the file gets a name.
  std::function<void()> before_naming;
};
export_write_seams& export_write_test_seams();

}  // namespace varnoke
