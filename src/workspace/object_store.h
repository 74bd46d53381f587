// Object ingest: stores an original with its normalized records as one
// content-addressed object and links it to a project. Callable from any thread;
// each call uses its own connection (or the one it is given).
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

// Limits, inclusive.
inline constexpr std::size_t kMaxOriginalBytes = 52428800;
inline constexpr std::size_t kMaxObjectRecords = 100000;
inline constexpr std::size_t kMaxRowsTextBytes = 52428800;
inline constexpr std::int64_t kStoreBudgetBytes = 524288000;

// Stores the object on the caller's connection (inside the caller's transaction,
// if any) and links it to `project`. Answers {object_id, sha256, name, row_count, meta}.
Result<json_value> ingest_object(const std::string& home, std::string_view raw, const std::string& name,
                                 json_value meta, json_array records, sqlite_db& db, const std::string& project);

// Opens its own connection, reads the active project and ingests into it; the
// budget check and every write run in one immediate transaction.
Result<json_value> ingest_into_active_project(const std::string& home, std::string_view raw,
                                              const std::string& name, json_value meta, json_array records);

// 64 characters, each a digit or a letter a to f in either case.
bool is_sha256_hex(std::string_view text);

}  // namespace varnoke
