// The file-format parser: the content of one data file (CSV, JSON, JSON lines or
// Parquet, chosen by the lower-cased extension) into the ordered list of
// normalized records, after the per-row rules of the import options. Touches no
// storage; safe from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

// `options` are the import options, or a stored object meta in an upgrade.
// Errors: "unsupported_file_format", the readers' texts, "duplicate_csv_header",
// "row_budget_exceeded", "record_must_be_object".
Result<json_array> parse_import_file(std::string_view bytes, std::string_view extension,
                                     const json_value& options);

// Receives each record, in file order, as soon as the per-row rules made it;
// it may take the value over.
using record_sink = std::function<void(json_value& record)>;
// Sees each row as the format's reader made it, just before the per-row rules
// (a CSV row's cells as their texts); only rows that reach the rules.
using raw_row_observer = std::function<void(const json_value& row)>;

// The same without keeping the list: CSV and JSON-lines rows pass the rules and
// reach the sink while the file is read. On failure the sink has seen some of
// the records, which the caller then discards; the error is the one
// parse_import_file answers (a reading error outranks a row the rules refuse,
// so reading goes on to the end of the file after such a row).
Status parse_import_records(std::string_view bytes, std::string_view extension, const json_value& options,
                            const record_sink& sink, const raw_row_observer& raw_row = {});

}  // namespace varnoke
