// The file-format parser: the content of one data file (CSV, JSON, JSON lines or
// Parquet, chosen by the lower-cased extension) into the ordered list of
// normalized records, after the per-row rules of the import options. Touches no
// storage; safe from any thread.
#pragma once

#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

// `options` are the import options, or a stored object meta in an upgrade.
// Errors: "unsupported_file_format", the readers' texts, "duplicate_csv_header",
// "row_budget_exceeded", "record_must_be_object".
Result<json_array> parse_import_file(std::string_view bytes, std::string_view extension,
                                     const json_value& options);

}  // namespace varnoke
