// The evidence-package restore: a ZIP package written by the export becomes a
// new, active project. Everything is read and checked before one immediate
// transaction writes the project, the objects (stored again, or as references
// only), the links and the restored tasks. Runs on the caller's thread with a
// connection of its own.
#pragma once

#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "import/package_checks.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

// Answers {restored, project, objects, referenced_only, version_matches}.
// `import_file` has already refused a file over the size budget.
Result<json_value> restore_evidence_package(const std::string& home, const std::string& path);

// The writes, on `db` inside the caller's transaction: the project record
// {id, name, created_at}, the items, the reference-only objects and the tasks.
Result<json_value> restore_package(sqlite_db& db, const json_value& project, std::vector<restore_item> items,
                                   const std::string& home, const json_value& manifest);

}  // namespace varnoke
