// Test helpers of the package writer: the two ways its temporary file is made
// (unnamed until whole, or named from the start where the file system cannot
// make unnamed files), the folder's listing and bytes that compress poorly.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.h"
#include "export/package_writer.h"

namespace varnoke::testing {

struct temp_file_way {
  const char* name;
  bool refuse_unnamed_files;
};
inline constexpr temp_file_way kTempFileWays[] = {{"unnamed until whole", false},
                                                  {"named from the start", true}};

// Sets the writer's seams for one scope and clears them afterwards.
struct writer_seams_scope {
  explicit writer_seams_scope(const temp_file_way& way) {
    export_write_test_seams().refuse_unnamed_files = way.refuse_unnamed_files;
  }
  ~writer_seams_scope() { export_write_test_seams() = export_write_seams(); }
  writer_seams_scope(const writer_seams_scope&) = delete;
  writer_seams_scope& operator=(const writer_seams_scope&) = delete;
};

// ".varnoke-export-" + a lower-case version 4 UUID + ".tmp".
inline bool is_temp_name(std::string_view name) {
  constexpr std::string_view prefix = ".varnoke-export-", suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view uuid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (uuid.size() != 36 || uuid[14] != '4' || std::string_view("89ab").find(uuid[19]) == std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

inline std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::uint64_t total_of(const std::vector<package_entry>& entries) {
  std::uint64_t n = 0;
  for (const auto& e : entries) n += e.bytes.size();
  return n;
}

// Hexadecimal digests, at least `bytes` long: far from compressible into a few pages.
inline std::string digest_text(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += sha256_hex(std::to_string(i));
  return out;
}

}  // namespace varnoke::testing
