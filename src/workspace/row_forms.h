// The JSON forms in which rows of projects, objects, tasks and sources are
// shown. Each reads the current row of a statement whose columns are those of
// its query, in that order; JSON columns are shown through the ordinary reader
// (null when the text does not read, or for NULL). A column of the wrong
// storage class fails with the database layer's text.
#pragma once

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

// Columns id, name, created_at.
Result<json_value> project_row_to_json(const sqlite_stmt& row);
// Columns sha, name, bytes, meta, created_at, json_array_length(rows).
Result<json_value> object_row_to_json(const sqlite_stmt& row);
// Columns id, module, status, inputs, parameters, result, error, created_at.
Result<json_value> task_row_to_json(const sqlite_stmt& row);
// Columns id, config, health.
Result<json_value> source_row_to_json(const sqlite_stmt& row);

// The same forms appended to `out` as compact JSON text, byte for byte what
// the compact writer makes of the forms above; a stored JSON text already in
// that form is copied as it stands, unread. On failure `out` is as it was.
Status write_project_row(const sqlite_stmt& row, std::string& out);
Status write_object_row(const sqlite_stmt& row, std::string& out);
Status write_task_row(const sqlite_stmt& row, std::string& out);
Status write_source_row(const sqlite_stmt& row, std::string& out);

}  // namespace varnoke
