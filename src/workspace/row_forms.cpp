#include "workspace/row_forms.h"

#include "workspace/store_internal.h"

namespace varnoke {

namespace {

// Readers of one member from one column.
Result<json_value> text_member(const sqlite_stmt& row, int index) {
  auto t = row.column_text(index);
  if (!t) return fail(t.error());
  return json_value(std::move(*t));
}

Result<json_value> parsed_member(const sqlite_stmt& row, int index) {
  auto t = row.column_optional_text(index);
  if (!t) return fail(t.error());
  return json_or_null(*t);
}

Result<json_value> optional_text_member(const sqlite_stmt& row, int index) {
  auto t = row.column_optional_text(index);
  if (!t) return fail(t.error());
  return *t ? json_value(std::move(**t)) : json_value();
}

Result<json_value> int_member(const sqlite_stmt& row, int index) {
  auto v = row.column_int64(index);
  if (!v) return fail(v.error());
  return json_value(*v);
}

using member_reader = Result<json_value> (*)(const sqlite_stmt&, int);
struct column_spec {
  const char* member;
  int index;
  member_reader read;
};

template <std::size_t N>
Result<json_value> build(const sqlite_stmt& row, const column_spec (&specs)[N]) {
  json_value out = json_value::object();
  for (const auto& spec : specs) {
    auto v = spec.read(row, spec.index);
    if (!v) return fail(v.error());
    out.set(spec.member, std::move(*v));
  }
  return out;
}

}  // namespace

Result<json_value> project_row_to_json(const sqlite_stmt& row) {
  static const column_spec specs[] = {
      {"id", 0, text_member}, {"name", 1, text_member}, {"created_at", 2, text_member}};
  return build(row, specs);
}

Result<json_value> object_row_to_json(const sqlite_stmt& row) {
  static const column_spec specs[] = {{"object_id", 0, text_member}, {"name", 1, text_member},
                                      {"bytes", 2, int_member},      {"meta", 3, parsed_member},
                                      {"created_at", 4, text_member}, {"row_count", 5, int_member}};
  auto out = build(row, specs);
  if (!out) return out;
  // sha256 is the meta's raw_sha256, copied whatever its type; null when absent.
  const json_value& meta = (*out)["meta"];
  json_value sha = meta.is_object() && meta.contains("raw_sha256") ? meta["raw_sha256"] : json_value();
  out->set("sha256", std::move(sha));
  return out;
}

Result<json_value> task_row_to_json(const sqlite_stmt& row) {
  static const column_spec specs[] = {{"id", 0, text_member},         {"module", 1, text_member},
                                      {"status", 2, text_member},     {"inputs", 3, parsed_member},
                                      {"parameters", 4, parsed_member}, {"result", 5, parsed_member},
                                      {"error", 6, optional_text_member}, {"created_at", 7, text_member}};
  return build(row, specs);
}

Result<json_value> source_row_to_json(const sqlite_stmt& row) {
  static const column_spec specs[] = {
      {"id", 0, text_member}, {"config", 1, parsed_member}, {"health", 2, parsed_member}};
  return build(row, specs);
}

}  // namespace varnoke
