// The research action "export": the active project as an HTML report, a
// Markdown report or a ZIP evidence package, each carrying the evidence
// manifest. Reads the workspace only (its own connection, no transaction) and
// writes nothing but the user's target file. Called on the dispatcher's
// blocking thread after the save dialog.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/sqlite_db.h"
#include "workspace/workspace.h"

namespace varnoke {

// Budgets, inclusive.
inline constexpr std::size_t kMaxExportTasks = 10'000;
inline constexpr std::size_t kMaxExportObjects = 499;
inline constexpr std::uint64_t kMaxIncludedDataBytes = 51'380'224;  // 49 MiB

// `format` is "html", "md" or "zip"; only the locale "zh" gives Chinese reports;
// `include_raw` lets licensed, verified, non-sensitive originals into the output
// when redaction would change nothing in them or in their records.
// Answers {path, format, raw_objects}.
Result<json_value> export_project(const workspace_handle& ws, const std::string& target, const std::string& format,
                                  const std::string& locale, bool include_raw);

// The manifest's pieces, named as the action's steps use them.
// The text `object_id` members of the records.
std::set<std::string, std::less<>> collect_object_ids(const json_value& records);
// Every text element of every task's `inputs` array, in order, repeats kept.
std::vector<std::string> collect_task_input_ids(const json_value& tasks);
// The stored records text of one object; no row is the database layer's no-rows text.
Result<std::string> load_object_rows(sqlite_db& db, const std::string& object_id);
// Entries that are objects whose `raw_included` is the JSON value true.
std::int64_t count_raw_included(const json_value& entries);
// The manifest's `environment`: the real operating system and machine.
json_value export_environment();

}  // namespace varnoke
