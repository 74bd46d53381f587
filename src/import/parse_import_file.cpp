#include "import/parse_import_file.h"

#include <set>

#include "import/csv_reader.h"
#include "import/jsonl_reader.h"
#include "import/normalizer.h"
#include "import/parquet/parquet_reader.h"
#include "import/record_model.h"
#include "import/row_rules.h"

namespace varnoke {
namespace {

Result<json_array> read_csv_rows(std::string_view bytes) {
  csv_reader reader(bytes);
  std::vector<std::string> header;
  Result<bool> got = reader.next(header);
  if (!got) return fail(got.error());
  json_array rows;
  if (!*got) return rows;
  std::set<std::string_view> names;
  for (const std::string& name : header)
    if (!names.insert(name).second) return fail("duplicate_csv_header");
  reader.expect_fields(header.size());

  std::vector<std::string> fields;
  while (true) {
    got = reader.next(fields);
    if (!got) return fail(got.error());
    if (!*got) break;
    json_object row;
    for (std::size_t i = 0; i < header.size(); ++i)
      row.emplace_hint(row.end(), header[i], json_value(std::move(fields[i])));
    rows.push_back(json_value(std::move(row)));
    if (rows.size() > kMaxImportRows) return fail("row_budget_exceeded");
  }
  return rows;
}

Result<json_array> read_json_rows(std::string_view bytes, const json_value& options) {
  Result<json_value> doc = parse_strict_json(bytes);
  if (!doc) return fail(doc.error());
  json_value context = json_value::object();
  context.set("operation", "file");
  const json_object* obj = options.if_object();
  context.set("venue", obj && !obj->empty() ? options["venue"] : json_value());
  return normalize_source_response(*doc, context);
}

Result<json_array> read_raw_rows(std::string_view bytes, std::string_view extension,
                                 const json_value& options) {
  if (extension == "csv") return read_csv_rows(bytes);
  if (extension == "json") return read_json_rows(bytes, options);
  if (extension == "jsonl" || extension == "ndjson") return read_jsonl_rows(bytes, kMaxImportRows);
  if (extension == "parquet") return read_parquet_rows(bytes);
  return fail("unsupported_file_format");
}

}  // namespace

Result<json_array> parse_import_file(std::string_view bytes, std::string_view extension,
                                     const json_value& options) {
  Result<json_array> rows = read_raw_rows(bytes, extension, options);
  if (!rows) return rows;
  if (rows->size() > kMaxImportRows) return fail("row_budget_exceeded");
  const row_rule_options rules = row_rule_options::from(options);
  for (json_value& row : *rows) {
    if (Status s = apply_row_rules(row, rules); !s) return fail(s.error());
  }
  return rows;
}

}  // namespace varnoke
