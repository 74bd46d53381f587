#include "workspace/row_forms.h"

#include <algorithm>

#include "common/large_buffer.h"
#include "workspace/store_internal.h"

namespace varnoke {

namespace {

// How one column becomes its member.
enum class column_form {
  text,           // a JSON text; any other storage class fails
  integer,        // a JSON number; any other storage class fails
  optional_text,  // a JSON text, or null for NULL
  stored_json,    // the ordinary reader's view of the text; null for NULL or text it cannot read
};

struct column_spec {
  const char* member;
  int index;
  column_form form;
};

// One column as read: its text (none for NULL) or its integer.
struct column_value {
  std::optional<std::string_view> text;
  std::int64_t integer = 0;
};

// Each form's members in ascending name order, the order they are written in.
constexpr column_spec kProjectColumns[] = {
    {"created_at", 2, column_form::text}, {"id", 0, column_form::text}, {"name", 1, column_form::text}};
// The object form also has "sha256", taken from the meta, after these.
constexpr column_spec kObjectColumns[] = {
    {"bytes", 2, column_form::integer}, {"created_at", 4, column_form::text}, {"meta", 3, column_form::stored_json},
    {"name", 1, column_form::text},     {"object_id", 0, column_form::text},  {"row_count", 5, column_form::integer}};
constexpr column_spec kTaskColumns[] = {
    {"created_at", 7, column_form::text},        {"error", 6, column_form::optional_text},
    {"id", 0, column_form::text},                {"inputs", 3, column_form::stored_json},
    {"module", 1, column_form::text},            {"parameters", 4, column_form::stored_json},
    {"result", 5, column_form::stored_json},     {"status", 2, column_form::text}};
constexpr column_spec kSourceColumns[] = {
    {"config", 1, column_form::stored_json}, {"health", 2, column_form::stored_json}, {"id", 0, column_form::text}};

Status read_column(const sqlite_stmt& row, const column_spec& spec, column_value& out) {
  if (spec.form == column_form::integer) {
    auto v = row.column_int64(spec.index);
    if (!v) return fail(v.error());
    out.integer = *v;
    return {};
  }
  if (spec.form == column_form::text) {
    auto t = row.column_text_view(spec.index);
    if (!t) return fail(t.error());
    out.text = *t;
    return {};
  }
  auto t = row.column_optional_text_view(spec.index);
  if (!t) return fail(t.error());
  out.text = *t;
  return {};
}

// Every column of the row, read in the order of the query, so that of two
// unreadable columns the first one's error is answered. The views live until
// the statement steps.
template <std::size_t N>
Status read_columns(const sqlite_stmt& row, const column_spec (&specs)[N], column_value (&out)[N]) {
  for (std::size_t index = 0; index < N; ++index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (static_cast<std::size_t>(specs[i].index) != index) continue;
      if (auto s = read_column(row, specs[i], out[i]); !s) return s;
    }
  }
  return {};
}

json_value member_value(const column_spec& spec, const column_value& v) {
  switch (spec.form) {
    case column_form::integer:
      return json_value(v.integer);
    case column_form::stored_json:
      return json_or_null(v.text);
    case column_form::text:
    case column_form::optional_text:
      break;
  }
  return v.text ? json_value(*v.text) : json_value();
}

void write_member_value(std::string& out, const column_spec& spec, const column_value& v) {
  switch (spec.form) {
    case column_form::integer:
      out += std::to_string(v.integer);
      return;
    case column_form::stored_json:
      // A text in the compact writer's form is its own view.
      if (v.text && is_compact_json(*v.text)) {
        // Room for a long text is found at twice the size, on huge pages where the kernel has them.
        if (v.text->size() > out.capacity() - out.size()) {
          reserve_large(out, std::max(2 * out.capacity(), out.size() + v.text->size()));
        }
        out.append(*v.text);
      } else {
        append_compact_json(out, json_or_null(v.text));
      }
      return;
    case column_form::text:
    case column_form::optional_text:
      break;
  }
  if (v.text) {
    append_json_string(out, *v.text);
  } else {
    out += "null";
  }
}

template <std::size_t N>
Result<json_value> build(const sqlite_stmt& row, const column_spec (&specs)[N]) {
  column_value values[N];
  if (auto s = read_columns(row, specs, values); !s) return fail(s.error());
  json_value out = json_value::object();
  for (std::size_t i = 0; i < N; ++i) out.set(specs[i].member, member_value(specs[i], values[i]));
  return out;
}

void write_member_name(std::string& out, const char* name, bool first) {
  out += first ? "{\"" : ",\"";
  out += name;
  out += "\":";
}

// The members of the form, without its closing brace.
template <std::size_t N>
Status write_members(const sqlite_stmt& row, const column_spec (&specs)[N], std::string& out) {
  column_value values[N];
  if (auto s = read_columns(row, specs, values); !s) return s;
  for (std::size_t i = 0; i < N; ++i) {
    write_member_name(out, specs[i].member, i == 0);
    write_member_value(out, specs[i], values[i]);
  }
  return {};
}

template <std::size_t N>
Status write_form(const sqlite_stmt& row, const column_spec (&specs)[N], std::string& out) {
  const std::size_t before = out.size();
  if (auto s = write_members(row, specs, out); !s) {
    out.resize(before);
    return s;
  }
  out.push_back('}');
  return {};
}

// sha256 is the meta's raw_sha256, copied whatever its type; null when absent.
json_value raw_sha256_of(const json_value& meta) {
  return meta.is_object() && meta.contains("raw_sha256") ? meta["raw_sha256"] : json_value();
}

}  // namespace

Result<json_value> project_row_to_json(const sqlite_stmt& row) { return build(row, kProjectColumns); }

Result<json_value> object_row_to_json(const sqlite_stmt& row) {
  auto out = build(row, kObjectColumns);
  if (!out) return out;
  out->set("sha256", raw_sha256_of((*out)["meta"]));
  return out;
}

Result<json_value> task_row_to_json(const sqlite_stmt& row) { return build(row, kTaskColumns); }

Result<json_value> source_row_to_json(const sqlite_stmt& row) { return build(row, kSourceColumns); }

Status write_project_row(const sqlite_stmt& row, std::string& out) { return write_form(row, kProjectColumns, out); }

Status write_object_row(const sqlite_stmt& row, std::string& out) {
  // The meta is small: read once, it gives both its member and sha256.
  auto record = object_row_to_json(row);
  if (!record) return fail(record.error());
  append_compact_json(out, *record);
  return {};
}

Status write_task_row(const sqlite_stmt& row, std::string& out) { return write_form(row, kTaskColumns, out); }

Status write_source_row(const sqlite_stmt& row, std::string& out) { return write_form(row, kSourceColumns, out); }

}  // namespace varnoke
