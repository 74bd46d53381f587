// The checks of an evidence package before anything is restored: the archive's
// bounds (entries, declared sizes, names), the manifest's form, and every
// manifest object against the package's own bytes and the workspace's stored
// identities. Touches no storage itself; the stored meta comes from the
// caller's lookup. For the restore (and its fuzz target) only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "import/zip_reader.h"

namespace varnoke {

// Budgets of a package, inclusive.
inline constexpr std::uint64_t kMaxPackageEntries = 1'000;
inline constexpr std::uint64_t kMaxPackageContentBytes = 52'428'800;  // one entry, and all together
inline constexpr std::size_t kMaxManifestObjects = 500;
inline constexpr std::size_t kMaxManifestTasks = 10'000;

// A manifest object whose original travels in the package, ready to be stored.
struct restore_item {
  std::string original;
  json_array records;
  std::string name;
  json_value meta;
  bool frozen_reference_only = false;
};

// The archive with its entries indexed by name and the manifest read from it.
struct opened_package {
  zip_reader archive;
  std::map<std::string, std::uint64_t, std::less<>> entries;
  json_value manifest;
};

// True when an entry name holds a NUL, begins with a drive letter and ":", a
// "/" or a "\" (root, UNC, device), or climbs above the top with "..".
// Components are separated by "/" and "\"; "." and empty ones are ignored.
bool is_unsafe_entry_name(std::string_view name);

// Opens the archive, bounds it, and reads and checks the manifest's form.
Result<opened_package> open_evidence_package(std::string archive_bytes);

// The stored meta text of the workspace object with that id, or none.
using stored_meta_lookup = std::function<std::optional<std::string>(const std::string& object_id)>;

// Checks every manifest object in order, reads the included ones, then the task
// budget. Answers the items to store, in manifest order.
Result<std::vector<restore_item>> check_package_objects(const opened_package& package,
                                                        const stored_meta_lookup& stored_meta);

}  // namespace varnoke
