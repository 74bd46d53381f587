#include "export/export_project.h"

#include <sys/utsname.h>

#include <span>

#include "common/sha256.h"
#include "common/time_text.h"
#include "export/original_reading.h"
#include "export/package_writer.h"
#include "export/reports.h"
#include "tasks/module_registry.h"
#include "workspace/key_rules.h"
#include "workspace/object_store.h"
#include "workspace/original_file.h"
#include "workspace/row_forms.h"
#include "workspace/store_actions.h"

namespace varnoke {
namespace {

constexpr std::string_view kAllTasksSql =
    "SELECT id,module,status,inputs,parameters,result,error,created_at FROM tasks WHERE project=? "
    "ORDER BY created_at DESC";
constexpr std::string_view kObjectSql =
    "SELECT sha,name,bytes,meta,created_at,json_array_length(rows) FROM objects WHERE sha=?";
constexpr std::string_view kRowsSql = "SELECT rows FROM objects WHERE sha=?";

constexpr std::string_view kEvidenceSchema = "varnoke-evidence-v1";
constexpr std::string_view kAppVersion = "0.6.0";
constexpr std::string_view kDecimalFacility =
    "varnoke decimal: 96-bit magnitude, scale 0 to 28, round half to even; decimal strings recommended";
constexpr std::string_view kMissingStatements[] = {
    "Source authenticity is not certified by a hash.",
    "Referenced-only objects cannot be independently replayed without the original data.",
    "No actual fill or verified net-profit assertion.",
};
constexpr std::string_view kSourceConfiguration = "Credentials and connection settings excluded.";

// All the project's tasks, newest first; stops reading past the budget.
Result<json_value> read_all_tasks(sqlite_db& db, const std::string& project) {
  auto stmt = db.prepare(kAllTasksSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, project); !b) return fail(b.error());
  json_value tasks = json_value::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (tasks.size() == kMaxExportTasks) return fail("manifest_task_budget_exceeded");
    auto task = task_row_to_json(*stmt);
    if (!task) return fail(task.error());
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

// The object record of a stored object that no project link shows; none when no row has that id.
Result<std::optional<json_value>> lookup_object_record(sqlite_db& db, const std::string& id) {
  auto stmt = db.prepare(kObjectSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<json_value>();
  auto record = object_row_to_json(*stmt);
  if (!record) return fail(record.error());
  return std::optional<json_value>(std::move(*record));
}

bool is_travelling_license(const json_value& license) {
  const auto text = license.if_string();
  return text != nullptr && (*text == "redistributable" || *text == "user_owned");
}

// What the package carries of the included objects.
struct package_contents {
  std::vector<package_entry> entries;
  std::uint64_t total = 0;
};

// The original and the redacted normalized records of one object that may
// travel, unless redaction would change something in either (then the package
// carries neither and the answer is false); sets the entry's top-level
// `normalized_sha256` when it carries them.
Result<bool> include_object(const std::string& home, sqlite_db& db, const std::string& id, const json_value& record,
                            json_value& entry, package_contents& package) {
  // Object ids are hexadecimal digests; anything else never names a file in the object folder.
  if (!is_sha256_hex(id)) return fail("invalid_object_hash");
  Result<std::string> original =
      read_stored_original_or_fail(home + "/objects/" + id, kMaxOriginalBytes, "stored_object_hash_mismatch");
  if (!original) return fail(original.error());
  const auto sha = record["sha256"].if_string();
  if (sha == nullptr || *sha != sha256_hex(*original)) return fail("stored_object_hash_mismatch");

  // Read again: records changed since the integrity check are caught by the hash below.
  auto rows = load_object_rows(db, id);
  if (!rows) return fail(rows.error());
  auto parsed = parse_json(*rows);
  if (!parsed) return fail(parsed.error());
  // Records that redaction leaves as they are travel in the writer's form.
  const bool records_kept = value_is_clean(*parsed);
  std::string normalized;
  if (records_kept) {
    normalized.reserve(rows->size());
    append_compact_json(normalized, *parsed);
  }
  *parsed = json_value();
  const auto stored_sha = record["meta"]["normalized_sha256"].if_string();
  if (stored_sha == nullptr || sha256_hex(*rows) != *stored_sha) {
    return fail("normalized_hash_missing_or_mismatch; upgrade original first");
  }

  if (!records_kept) return false;
  // An original that the strict reader reads and that is its records text
  // byte for byte, in the writer's form, reads as the records do.
  const json_value& meta = record["meta"];
  const bool read_as_records = reads_as_strict_json(meta) && normalized == *rows && *original == *rows;
  if (!read_as_records && !original_reading_is_clean(*original, meta)) return false;
  entry.set("normalized_sha256", sha256_hex(normalized));

  package.total += original->size() + normalized.size();
  if (package.total > kMaxIncludedDataBytes) return fail("package_export_budget_50mb_exceeded");
  package.entries.push_back({"objects/" + id, std::move(*original)});
  package.entries.push_back({"normalized/" + id + ".json", std::move(normalized)});
  return true;
}

// The manifest entry of one object (and its package entries when included).
Result<json_value> object_entry(const std::string& home, sqlite_db& db, const json_value& record,
                                const std::set<std::string, std::less<>>& project_ids, bool include_raw,
                                package_contents& package) {
  const auto id = record["object_id"].if_string();
  if (id == nullptr) return fail("invalid_object_hash");
  auto rows = load_object_rows(db, *id);
  if (!rows) return fail(rows.error());

  const json_value& meta = record["meta"];
  const bool reference = meta["reference_only"].is_true();
  const auto stored_sha = meta["normalized_sha256"].if_string();
  const bool verified = !reference && stored_sha != nullptr && *stored_sha == sha256_hex(*rows);
  if (!reference && stored_sha != nullptr && !verified) return fail("normalized_hash_mismatch");
  rows->clear();
  const bool may_travel =
      include_raw && verified && !meta["sensitive"].is_true() && !reference && is_travelling_license(meta["license"]);

  json_value entry = redact_value(record);
  bool included = false;
  if (may_travel) {
    auto travelled = include_object(home, db, *id, record, entry, package);
    if (!travelled) return fail(travelled.error());
    included = *travelled;
  }
  entry.set("raw_included", included);
  entry.set("normalization_integrity_verified", verified);
  entry.set("frozen_reference_only", !project_ids.contains(*id));
  return entry;
}

json_value text_array(std::span<const std::string_view> texts) {
  json_value out = json_value::array();
  for (std::string_view t : texts) out.push_back(json_value(t));
  return out;
}

}  // namespace

std::set<std::string, std::less<>> collect_object_ids(const json_value& records) {
  std::set<std::string, std::less<>> ids;
  if (const json_array* list = records.if_array()) {
    for (const json_value& record : *list) {
      if (const auto id = record["object_id"].if_string()) ids.insert(*id);
    }
  }
  return ids;
}

std::vector<std::string> collect_task_input_ids(const json_value& tasks) {
  std::vector<std::string> ids;
  if (const json_array* list = tasks.if_array()) {
    for (const json_value& task : *list) {
      const json_array* inputs = task["inputs"].if_array();
      if (inputs == nullptr) continue;
      for (const json_value& input : *inputs) {
        if (const auto id = input.if_string()) ids.push_back(*id);
      }
    }
  }
  return ids;
}

Result<std::string> load_object_rows(sqlite_db& db, const std::string& object_id) {
  auto stmt = db.prepare(kRowsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, object_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRowsText));
  return stmt->column_text(0);
}

std::int64_t count_raw_included(const json_value& entries) {
  std::int64_t n = 0;
  if (const json_array* list = entries.if_array()) {
    for (const json_value& entry : *list) {
      if (entry.is_object() && entry["raw_included"].is_true()) ++n;
    }
  }
  return n;
}

json_value export_environment() {
  struct utsname machine {};
  json_value env = json_value::object();
  env.set("os", "linux");
  env.set("arch", ::uname(&machine) == 0 ? std::string(machine.machine) : std::string("unknown"));
  env.set("decimal", kDecimalFacility);
  env.set("timezone", "UTC");
  return env;
}

Result<json_value> export_project(const workspace_handle& ws, const std::string& target, const std::string& format,
                                  const std::string& locale, bool include_raw) {
  // 1. The snapshot: the active project, its record and its objects.
  auto state = workspace_state(ws);
  if (!state) return fail(state.error());
  const json_value& active = (*state)["active_project"];
  json_value project;
  if (const json_array* projects = (*state)["projects"].if_array()) {
    for (const json_value& p : *projects) {
      if (p["id"] == active) {
        project = p;
        break;
      }
    }
  }
  json_array objects = std::move(state->as_object()["objects"].as_array());
  const std::string active_id = active.is_string() ? active.as_string() : std::string();

  // 2-3. One connection; the project's tasks, all of them.
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto tasks = read_all_tasks(*db, active_id);
  if (!tasks) return fail(tasks.error());

  // 4-5. Objects that only a task's frozen inputs still name.
  const auto project_ids = collect_object_ids(json_value(objects));
  auto seen = project_ids;
  json_value missing_ids = json_value::array();
  for (const std::string& id : collect_task_input_ids(*tasks)) {
    if (!seen.insert(id).second) continue;
    auto record = lookup_object_record(*db, id);
    if (!record) return fail(record.error());
    if (*record) {
      objects.push_back(std::move(**record));
    } else {
      missing_ids.push_back(json_value(id));
    }
  }
  // 6.
  if (objects.size() > kMaxExportObjects) return fail("manifest_object_budget_exceeded");

  // 7. Every object's entry, and the package entries of the included ones.
  package_contents package;
  json_value entries = json_value::array();
  for (const json_value& record : objects) {
    auto entry = object_entry(ws.home, *db, record, project_ids, include_raw, package);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  objects.clear();

  // 8. The manifest.
  json_value manifest = json_value::object();
  manifest.set("schema", kEvidenceSchema);
  manifest.set("app_version", kAppVersion);
  manifest.set("kernel_version", kKernelVersion);
  manifest.set("created_at", now_rfc3339());
  manifest.set("project", project);
  manifest.set("all_frozen_inputs_located", missing_ids.size() == 0);
  manifest.set("missing_frozen_input_ids", std::move(missing_ids));
  manifest.set("objects", std::move(entries));
  manifest.set("tasks", redact_value(std::move(*tasks)));
  manifest.set("environment", export_environment());
  manifest.set("missing", text_array(kMissingStatements));
  manifest.set("source_configuration", kSourceConfiguration);
  // Texts travel by the rule the originals travel by: one that could hold a
  // name and does not read clean leaves as "[redacted]".
  manifest = redact_unclean_texts(std::move(manifest));
  const std::string manifest_text = to_pretty_json(manifest);

  // 9-10. The reports, then the output.
  const std::string html = html_report(locale, manifest["project"]["name"], manifest_text, manifest["tasks"]);
  const std::string markdown = format == "md" ? markdown_report(locale, manifest_text) : std::string();
  if (auto s = write_export_file(format, target, manifest_text, html, markdown, package.entries, package.total); !s) {
    return fail(s.error());
  }

  // 11.
  json_value answer = json_value::object();
  answer.set("path", target);
  answer.set("format", format);
  answer.set("raw_objects", count_raw_included(manifest["objects"]));
  return answer;
}

}  // namespace varnoke
