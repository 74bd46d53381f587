/*
 * Replaces one object of the active project with a fresh derivation of the same original. Control
 * runs straight through object_upgrade: find the row through its project link, check the meta and
 * the original's digest, derive the records again, ingest them under the old name with a migration
 * note in the meta, then drop the project's link to the old object. Each step returns at its first
 * failure, and the ingest comes before the unlink, so a failed ingest leaves the old link in
 * place.
 */
#include "import/object_upgrade.h"

#include "common/sha256.h"
#include "common/time_text.h"
#include "import/object_rederive.h"
#include "import/record_model.h"
#include "workspace/object_store.h"
#include "workspace/original_file.h"
#include "workspace/sqlite_db.h"

namespace varnoke {
namespace {

// The join makes the link part of the search: an object that exists but is linked only to another
// project gives no row, the same as an id that is unknown.
constexpr std::string_view kLookupObjectSql =
    "SELECT o.name,o.meta,o.rows FROM objects o JOIN links l ON l.sha=o.sha WHERE o.sha=? AND l.project=?";
constexpr std::string_view kUnlinkObjectSql = "DELETE FROM links WHERE project=? AND sha=?";
constexpr std::string_view kNotInProject = "source_not_in_active_project";
// A stored original is never larger than the store's own per-object limit.
constexpr std::uint64_t kMaxStoredOriginalBytes = kMaxOriginalBytes;

struct stored_object {
  std::string name, meta, rows;
};

Result<stored_object> lookup(sqlite_db& db, const std::string& id, const std::string& project) {
  // Any database failure of the lookup means the object cannot be shown to be in the project.
  Result<sqlite_stmt> stmt = db.prepare(kLookupObjectSql);
  if (!stmt) return fail(std::string(kNotInProject));
  if (!stmt->bind_text(1, id) || !stmt->bind_text(2, project)) return fail(std::string(kNotInProject));
  Result<bool> row = stmt->step();
  if (!row || !*row) return fail(std::string(kNotInProject));
  Result<std::string> name = stmt->column_text(0);
  Result<std::string> meta = stmt->column_text(1);
  Result<std::string> rows = stmt->column_text(2);
  if (!name || !meta || !rows) return fail(std::string(kNotInProject));
  return stored_object{std::move(*name), std::move(*meta), std::move(*rows)};
}

}  // namespace

Result<json_value> object_upgrade_action(const workspace_handle& ws, const json_value& payload) {
  return object_upgrade(ws, payload_text(payload, "id"));
}

Result<json_value> object_upgrade(const workspace_handle& ws, const std::string& id) {
  Result<sqlite_db> db = open_connection(ws.home);
  if (!db) return fail(db.error());
  Result<std::string> project = active_project_id(ws.home);
  if (!project) return fail(project.error());

  Result<stored_object> old = lookup(*db, id, *project);
  if (!old) return fail(old.error());

  Result<json_value> meta = parse_strict_json(old->meta);
  if (!meta) return fail(meta.error());
  if (meta->is_object() && (*meta)["reference_only"].is_true()) return fail("missing_original_reference_only");

  // Object ids are hexadecimal digests; anything else never names a file in the object folder.
  if (!is_sha256_hex(id)) return fail(std::string(kNotInProject));
  Result<std::string> original =
      read_stored_original_or_fail(ws.home + "/objects/" + id, kMaxStoredOriginalBytes, "original_hash_mismatch");
  if (!original) return fail(original.error());
  // A meta without a text raw_sha256 is refused like one that disagrees, since nothing then
  // vouches for the bytes.
  const auto raw_sha = (*meta)["raw_sha256"].if_string();
  if (!raw_sha || *raw_sha != sha256_hex(*original)) return fail("original_hash_mismatch");

  Result<json_array> records = rederive_records(*original, *meta);
  if (!records) return fail(records.error());

  // Compared as parsed values, so spacing in the stored text does not count as a change, while old
  // rows that no longer parse do. This must come before the records are moved into the ingest.
  Result<json_value> old_rows = parse_json(old->rows);
  const bool changed = !old_rows || *old_rows != json_value(*records);

  json_value new_meta = std::move(*meta);
  if (!new_meta.is_object()) return fail("invalid_source_metadata");  // as the ingest would answer
  json_value migration = json_value::object();
  migration.set("from_object_id", id);
  // Read before normalized_version is overwritten below; the other way round, the note would name
  // the new version as its own source.
  migration.set("from_version", new_meta["normalized_version"]);
  migration.set("at", now_rfc3339());
  migration.set("normalized_records_changed", changed);
  new_meta.set("migration", std::move(migration));
  new_meta.set("normalized_version", kNormalizedVersion);

  Result<json_value> ingested =
      ingest_into_active_project(ws.home, *original, old->name, std::move(new_meta), std::move(*records));
  if (!ingested) return fail(ingested.error());

  Result<sqlite_stmt> unlink = db->prepare(kUnlinkObjectSql);
  if (!unlink) return fail(unlink.error());
  // The parameters go project first, then id, the reverse of the lookup.
  if (Status s = unlink->bind_text(1, *project); !s) return fail(s.error());
  if (Status s = unlink->bind_text(2, id); !s) return fail(s.error());
  if (Status s = unlink->run(); !s) return fail(s.error());

  json_value answer = json_value::object();
  answer.set("new_object", std::move(*ingested));
  answer.set("normalized_records_changed", changed);
  answer.set("old_frozen_tasks_preserved", true);
  return answer;
}

}  // namespace varnoke
