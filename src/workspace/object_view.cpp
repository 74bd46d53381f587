// Object preview and removal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text_util.h"
#include "workspace/object_cache.h"
#include "workspace/object_store.h"
#include "workspace/original_file.h"
#include "workspace/store_actions.h"
#include "workspace/store_internal.h"
#include "workspace/workspace.h"

namespace varnoke {

namespace {

constexpr std::size_t kPreviewByteLimit = 100000;
constexpr std::size_t kPreviewRecords = 30;

constexpr const char* kObjectRowsSql = "SELECT rows FROM objects WHERE sha=?";
// json_each lists the elements of a task's inputs array, and EXISTS counts a task once even if it
// names the object twice. There is no filter on project or state, so a task of any project holds
// the object.
constexpr const char* kTasksNamingObjectSql =
    "SELECT COUNT(*) FROM tasks WHERE EXISTS (SELECT 1 FROM json_each(tasks.inputs) WHERE value=?)";
constexpr const char* kUnlinkSql = "DELETE FROM links WHERE project=? AND sha=?";
constexpr const char* kDeleteObjectSql = "DELETE FROM objects WHERE sha=?";

}  // namespace

// Needs no link to the active project: any stored object can be previewed. The rows are read and
// parsed before the original is looked for, so a missing row or broken JSON is reported ahead of a
// missing original.
static Result<json_value> object_preview(const workspace_handle& ws, const std::string& id) {
  std::string rows_text;
  {
    // The block ends the statement and the connection before the parsing and the file read, which
    // need only the copied text.
    auto db = open_connection(ws.home);
    if (!db) return fail(db.error());
    auto stmt = db->prepare(kObjectRowsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string(kNoRowsText));
    auto text = stmt->column_text(0);
    if (!text) return fail(text.error());
    rows_text = std::move(*text);
  }
  auto records = parse_json(rows_text);
  if (!records) return fail(records.error());
  if (!records->is_array()) return fail("invalid type: expected a JSON array of records");

  // Stored ids are hexadecimal digests; anything else names no original file
  // (and never a path outside the objects folder).
  if (!is_sha256_hex(id)) return fail("reference_only_no_original");
  original_read excerpt =
      read_original_prefix(workspace_path(workspace_path(ws.home, "objects"), id), kPreviewByteLimit);
  if (excerpt.verdict == original_verdict::missing) return fail("reference_only_no_original");
  if (excerpt.verdict != original_verdict::read) return fail(os_error_text(excerpt.error));

  // Takes the parsed array over instead of copying it; the resize then drops everything after the
  // 30th record, and a shorter array stays as it is.
  json_array& all = records->as_array();
  if (all.size() > kPreviewRecords) all.resize(kPreviewRecords);
  json_value rows(std::move(all));

  json_value out = json_value::object();
  // Must come before the next line, which moves the rows away.
  out.set("records_exact_json", to_pretty_json(rows));
  out.set("rows", std::move(rows));
  out.set("object_id", id);
  // An excerpt that is not valid UTF-8, be it binary data or text cut inside a character, is
  // answered as null.
  out.set("raw_excerpt", is_valid_utf8(excerpt.bytes) ? json_value(std::move(excerpt.bytes)) : json_value());
  out.set("preview_byte_limit", static_cast<std::int64_t>(kPreviewByteLimit));
  return out;
}

// Takes the object out of the active project, and deletes its row and original once no project
// links it. An object that is not linked or not stored is no error: the deletes then match
// nothing.
static Result<json_value> object_remove(const workspace_handle& ws, const std::string& id) {
  if (!is_sha256_hex(id)) return fail("invalid_object_id");
  // Ids are matched byte for byte, in the database and in the objects folder
  // alike (its file names are case-sensitive), so an id differing only in
  // letter case names neither another object's rows nor its original.
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  std::int64_t remaining = 0;
  {
    // Taking the write lock at the start keeps other connections from adding a task or a link
    // between the counts and the deletes that rely on them.
    auto tx = immediate_transaction::begin(*db);
    if (!tx) return fail(tx.error());
    auto naming = query_int64(*db, kTasksNamingObjectSql, id);
    if (!naming) return fail(naming.error());
    if (*naming > 0) return fail("source_referenced_by_frozen_task");
    auto project = active_project_id(ws.home);
    if (!project) return fail(project.error());
    if (auto s = run_with_texts(*db, kUnlinkSql, {*project, id}); !s) return fail(s.error());
    // Counted after the unlink, so zero means that no other project holds the object.
    auto links = count_object_links(*db, id);
    if (!links) return fail(links.error());
    remaining = *links;
    if (remaining == 0) {
      if (auto s = run_with_texts(*db, kDeleteObjectSql, {id}); !s) return fail(s.error());
    }
    const auto committed = tx->commit();
    // The row is gone once committed; its kept figures go whatever the commit answered.
    if (remaining == 0) object_cache::of(ws.home)->forget(id);
    if (!committed) return fail(committed.error());
  }
  // The file goes only after the commit, because a deleted file cannot be rolled back: a failed
  // commit would otherwise leave a row without its original. If the unlink fails, the call answers
  // an error although the database part is already done.
  if (remaining == 0) {
    const std::string path = workspace_path(workspace_path(ws.home, "objects"), id);
    struct stat st {};
    // ENOENT here means that the file vanished after the stat, which is the wanted outcome.
    if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(os_error_text(errno));
    }
  }
  json_value out = json_value::object();
  out.set("removed_from_project", true);
  return out;
}

Result<json_value> object_preview_action(const workspace_handle& ws, const json_value& payload) {
  return object_preview(ws, payload_text(payload, "id"));
}

Result<json_value> object_remove_action(const workspace_handle& ws, const json_value& payload) {
  return object_remove(ws, payload_text(payload, "id"));
}

}  // namespace varnoke
