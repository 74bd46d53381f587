#include "import/object_rederive.h"

#include "import/normalizer.h"

namespace varnoke {
namespace {

// The parser reads the compact profile from `profile`, while an import keeps the
// user's choice as `import_profile`: hand it back so that a compact order-book
// import is folded again the way it was imported.
json_value parser_options_from_meta(const json_value& meta) {
  json_value options = meta;
  if (options.is_object() && !options.contains("profile") && options.contains("import_profile"))
    options.set("profile", meta["import_profile"]);
  return options;
}

}  // namespace

Status rederive_records(std::string_view original, const json_value& meta, const record_sink& sink,
                        const raw_row_observer& raw_row) {
  if (const auto format = meta["file_format"].if_string())
    return parse_import_records(original, *format, parser_options_from_meta(meta), sink, raw_row);
  Result<json_value> doc = parse_strict_json(original);
  if (!doc) return fail(doc.error());
  for (json_value& record : normalize_source_response(*doc, meta)) sink(record);
  return {};
}

Result<json_array> rederive_records(std::string_view original, const json_value& meta) {
  json_array records;
  Status s = rederive_records(original, meta, [&records](json_value& record) { records.push_back(std::move(record)); });
  if (!s) return fail(s.error());
  return records;
}

}  // namespace varnoke
