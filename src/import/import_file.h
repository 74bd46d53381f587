// The import action: one file on the local disk becomes a stored object of the
// active project (a data file parsed into normalized records) or, for an
// evidence package, a restored project; and the object upgrade handler. Called on the research dispatcher's blocking thread; keeps no
// state, takes no lock of its own.
#pragma once

#include <string>

#include "common/json_value.h"
#include "common/result.h"
#include "import/object_upgrade.h"
#include "workspace/workspace.h"

namespace varnoke {

inline constexpr std::uint64_t kMaxImportFileBytes = 52'428'800;  // 50 MiB, inclusive

// `path` is absolute, as the open dialog or the caller gave it; `options` are the
// import options (any JSON; members of the wrong type count as absent). Answers
// the store's ingest answer, or for a ".zip" file the evidence-package restore's
// answer, or an error text; every failure before the ingest or the restore's
// transaction leaves the workspace untouched.
Result<json_value> import_file(const workspace_handle& ws, const std::string& path,
                               const json_value& options);

// The lower-cased text after the last "." of the path's file name ("" for none).
std::string import_extension(const std::string& path);

// The path's file name, or "import" when it has none or it is not UTF-8.
std::string import_object_name(const std::string& path);

}  // namespace varnoke
