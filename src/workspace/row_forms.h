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

}  // namespace varnoke
