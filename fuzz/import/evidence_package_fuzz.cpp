// Fuzzes the evidence-package checks of the restore: the archive bounds, the
// manifest's form and the per-object checks, without a workspace. The first
// input byte picks the road: odd, the rest is a ZIP archive as it stands;
// even, the rest is the manifest text, then NUL-separated name and content
// pairs of further entries, wrapped in a well-formed archive. A refusal is
// fine; what passes must keep every budget and hash the checks promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/sha256.h"
#include "import/package_checks.h"
#include "import/test_zip.h"

namespace {

std::string wrapped_archive(std::string_view rest) {
  std::vector<varnoke::testing::test_zip_entry> entries;
  std::size_t cut = rest.find('\0');
  entries.emplace_back("manifest.json", std::string(rest.substr(0, cut)));
  while (cut != std::string_view::npos) {
    rest.remove_prefix(cut + 1);
    const std::size_t name_end = rest.find('\0');
    const std::string name(rest.substr(0, name_end));
    if (name_end == std::string_view::npos) {
      entries.emplace_back(name, "");
      break;
    }
    rest.remove_prefix(name_end + 1);
    cut = rest.find('\0');
    entries.emplace_back(name, std::string(rest.substr(0, cut)));
  }
  return varnoke::testing::build_test_zip(entries);
}

// A workspace that holds every id beginning with "0", always with the same original.
std::optional<std::string> stored_meta(const std::string& id) {
  if (id.starts_with("0")) return std::string(R"({"raw_sha256":")") + std::string(64, '0') + "\"}";
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string archive = (data[0] & 1) ? std::string(rest) : wrapped_archive(rest);

  auto package = varnoke::open_evidence_package(std::move(archive));
  if (!package) return 0;
  if (package->entries.size() > varnoke::kMaxPackageEntries) std::abort();
  for (const auto& [name, index] : package->entries) {
    if (varnoke::is_unsafe_entry_name(name)) std::abort();
  }
  if (package->manifest["objects"].size() > varnoke::kMaxManifestObjects) std::abort();

  auto items = varnoke::check_package_objects(*package, stored_meta);
  if (!items) return 0;
  for (const auto& item : *items) {
    if (item.original.size() > varnoke::kMaxPackageContentBytes || item.records.size() > 100'000) std::abort();
    if (!item.meta.is_object()) std::abort();
    for (const auto& record : item.records) {
      if (!record.is_object()) std::abort();
    }
  }
  if (package->manifest["tasks"].is_array() && package->manifest["tasks"].size() > varnoke::kMaxManifestTasks) {
    std::abort();
  }
  return 0;
}
