// The workspace snapshot answered by "state" and "project_activate", in two
// forms: the value (for the export and other readers) and its compact text,
// written straight from the database rows into one buffer, which is what the
// actions answer. Stored results already in the compact writer's form are
// copied into the text unread, so a snapshot of tens of MiB of results costs
// about one pass over them.
#include <mutex>
#include <unordered_map>

#include "common/large_buffer.h"
#include "workspace/object_cache.h"
#include "workspace/object_store.h"
#include "workspace/row_forms.h"
#include "workspace/store_actions.h"
#include "workspace/store_internal.h"
#include "workspace/workspace.h"

namespace varnoke {

namespace {

constexpr const char* kSchema = "varnoke-workspace-v1";
constexpr const char* kAppVersion = "0.6.0";
constexpr const char* kKernelVersion = "research-kernel-0.5.0";
// What a snapshot without large results takes at most, about.
constexpr std::size_t kSmallSnapshotBytes = 64 * 1024;

constexpr const char* kProjectsSql = "SELECT id,name,created_at FROM projects ORDER BY created_at DESC";
// The objects of the project newest first, with the storing time and the
// element count of the rows text taken from the object cache where it holds
// them: only the other rows walk their rows text (coalesce evaluates its
// second argument only when the first is NULL), and keep what they read.
// ?1 is the project, ?2 the cache generation noted before the read.
constexpr const char* kObjectsSql =
    "SELECT o.sha,o.name,o.bytes,o.meta,"
    "coalesce(varnoke_kept(0,o.sha,o.bytes,o.meta),varnoke_keep(0,?2,o.sha,o.bytes,o.meta,o.created_at)),"
    "coalesce(varnoke_kept(1,o.sha,o.bytes,o.meta),"
    "varnoke_keep(1,?2,o.sha,o.bytes,o.meta,json_array_length(o.rows))) "
    "FROM objects o JOIN links l ON o.sha=l.sha WHERE l.project=?1 ORDER BY 5 DESC";
// The 200 newest tasks of the project: their row ids first, so that the sort
// carries nothing else (SQLite's sorter copies every column it returns, the
// stored results with them), then each row by its id. The creation time is
// the object cache's where it holds it: read from the row, it is found only
// past the whole stored result.
constexpr const char* kNewestTasksSql =
    "SELECT rowid FROM tasks WHERE project=? "
    "ORDER BY coalesce(varnoke_task_kept(id),varnoke_task_keep(id,created_at)) DESC LIMIT 200";
constexpr const char* kTaskRowSql =
    "SELECT id,module,status,inputs,parameters,result,error,created_at FROM tasks WHERE rowid=?";
constexpr const char* kSourcesSql = "SELECT id,config,health FROM sources";

// The size of the snapshot written last for each project, in this process.
class snapshot_sizes {
 public:
  std::size_t of(const std::string& project) {
    std::lock_guard lock(mu_);
    auto it = bytes_.find(project);
    return it == bytes_.end() ? 0 : it->second;
  }
  void note(const std::string& project, std::size_t bytes) {
    std::lock_guard lock(mu_);
    bytes_[project] = bytes;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> bytes_;
};

snapshot_sizes& last_snapshot_bytes() {
  static snapshot_sizes sizes;
  return sizes;
}

// The rows of one query, one after the other.
class query_rows {
 public:
  explicit query_rows(sqlite_stmt stmt) : stmt_(std::move(stmt)) {}
  Result<bool> next() { return stmt_.step(); }
  const sqlite_stmt& row() const { return stmt_; }

 private:
  sqlite_stmt stmt_;
};

Result<query_rows> query(sqlite_db& db, const char* sql, const std::string* param) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (param != nullptr) {
    if (auto b = stmt->bind_text(1, *param); !b) return fail(b.error());
  }
  return query_rows(std::move(*stmt));
}

Result<query_rows> query_objects(sqlite_db& db, const std::string& home, const std::string& project) {
  auto cache = object_cache::of(home);
  if (auto s = cache->attach(db); !s) return fail(s.error());
  // Noted before the statement's read begins, so that what it reads is kept
  // only if no writer forgot a figure since.
  const std::int64_t seen = cache->generation();
  auto stmt = db.prepare(kObjectsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, project); !b) return fail(b.error());
  if (auto b = stmt->bind_int64(2, seen); !b) return fail(b.error());
  return query_rows(std::move(*stmt));
}

// The newest tasks' rows. Each row is read while the query of the ids is
// still running on the same connection, so both read the one snapshot that
// query holds.
class task_rows {
 public:
  task_rows(sqlite_stmt newest, sqlite_stmt by_id) : newest_(std::move(newest)), by_id_(std::move(by_id)) {}
  Result<bool> next() {
    for (;;) {
      auto more = newest_.step();
      if (!more || !*more) return more;
      auto id = newest_.column_int64(0);
      if (!id) return fail(id.error());
      if (auto s = by_id_.reset(); !s) return fail(s.error());
      if (auto b = by_id_.bind_int64(1, *id); !b) return fail(b.error());
      auto found = by_id_.step();
      if (!found || *found) return found;
    }
  }
  const sqlite_stmt& row() const { return by_id_; }

 private:
  sqlite_stmt newest_;
  sqlite_stmt by_id_;
};

Result<task_rows> query_tasks(sqlite_db& db, const std::string& home, const std::string& project) {
  if (auto s = object_cache::of(home)->attach(db); !s) return fail(s.error());
  auto newest = db.prepare(kNewestTasksSql);
  if (!newest) return fail(newest.error());
  if (auto b = newest->bind_text(1, project); !b) return fail(b.error());
  auto by_id = db.prepare(kTaskRowSql);
  if (!by_id) return fail(by_id.error());
  return task_rows(std::move(*newest), std::move(*by_id));
}

// Every row, each turned into its form; the first failure ends it.
template <class Rows>
Result<json_value> collect_rows(Result<Rows> rows, Result<json_value> (*form)(const sqlite_stmt&)) {
  if (!rows) return fail(rows.error());
  json_value out = json_value::array();
  for (;;) {
    auto more = rows->next();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto item = form(rows->row());
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The same as a JSON array appended to `out`.
template <class Rows>
Status write_rows(Result<Rows> rows, Status (*form)(const sqlite_stmt&, std::string&), std::string& out) {
  if (!rows) return fail(rows.error());
  out.push_back('[');
  for (bool first = true;; first = false) {
    auto more = rows->next();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (!first) out.push_back(',');
    if (auto s = form(rows->row(), out); !s) return s;
  }
  out.push_back(']');
  return {};
}

// The snapshot's compact text appended to `out`. Its members are written in
// name order, which puts the tasks last: the sources, the storage total and
// the preferences are therefore read before the tasks, and a failure of
// theirs is answered only once the tasks were read without one, so that the
// failure answered is the one the reading order of the value form meets first.
Status write_workspace_state(const workspace_handle& ws, std::string& out) {
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto active = active_project_id(ws.home);
  if (!active) return fail(active.error());
  // Room for what the project's last snapshot took and a quarter more, at
  // once: growing a buffer of tens of MiB copies it into fresh memory again
  // and again.
  const std::size_t last = last_snapshot_bytes().of(*active);
  reserve_large(out, out.size() + last + last / 4 + kSmallSnapshotBytes);
  std::string projects;
  if (auto s = write_rows(query(*db, kProjectsSql, nullptr), write_project_row, projects); !s) return s;

  out += "{\"active_project\":";
  append_json_string(out, *active);
  out += ",\"app_version\":";
  append_json_string(out, kAppVersion);
  out += ",\"kernel_version\":";
  append_json_string(out, kKernelVersion);
  out += ",\"objects\":";
  if (auto s = write_rows(query_objects(*db, ws.home, *active), write_object_row, out); !s) return s;
  out += ",\"offline_available\":true,\"preferences\":";
  auto prefs = read_preferences(ws.home);
  if (prefs) append_compact_json(out, *prefs);
  out += ",\"projects\":";
  out += projects;
  out += ",\"root\":";
  append_json_string(out, ws.home);
  out += ",\"schema\":";
  append_json_string(out, kSchema);
  out += ",\"sources\":";
  const Status sources = write_rows(query(*db, kSourcesSql, nullptr), write_source_row, out);
  out += ",\"storage_budget\":";
  out += std::to_string(kStoreBudgetBytes);
  out += ",\"storage_bytes\":";
  auto storage = sum_object_bytes(*db);
  if (storage) out += std::to_string(*storage);
  out += ",\"tasks\":";
  if (auto s = write_rows(query_tasks(*db, ws.home, *active), write_task_row, out); !s) return s;
  out.push_back('}');
  if (!sources) return sources;
  if (!storage) return fail(storage.error());
  if (!prefs) return fail(prefs.error());
  last_snapshot_bytes().note(*active, out.size());
  return {};
}

}  // namespace

Result<json_value> workspace_state(const workspace_handle& ws) {
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto active = active_project_id(ws.home);
  if (!active) return fail(active.error());
  auto projects = collect_rows(query(*db, kProjectsSql, nullptr), project_row_to_json);
  if (!projects) return fail(projects.error());
  auto objects = collect_rows(query_objects(*db, ws.home, *active), object_row_to_json);
  if (!objects) return fail(objects.error());
  auto tasks = collect_rows(query_tasks(*db, ws.home, *active), task_row_to_json);
  if (!tasks) return fail(tasks.error());
  auto sources = collect_rows(query(*db, kSourcesSql, nullptr), source_row_to_json);
  if (!sources) return fail(sources.error());
  auto storage = sum_object_bytes(*db);
  if (!storage) return fail(storage.error());
  auto prefs = read_preferences(ws.home);
  if (!prefs) return fail(prefs.error());

  json_value out = json_value::object();
  out.set("schema", kSchema);
  out.set("app_version", kAppVersion);
  out.set("active_project", std::move(*active));
  out.set("projects", std::move(*projects));
  out.set("objects", std::move(*objects));
  out.set("tasks", std::move(*tasks));
  out.set("sources", std::move(*sources));
  out.set("preferences", std::move(*prefs));
  out.set("storage_bytes", *storage);
  out.set("storage_budget", kStoreBudgetBytes);
  out.set("root", ws.home);
  out.set("kernel_version", kKernelVersion);
  out.set("offline_available", true);
  return out;
}

Result<json_value> written_workspace_state(const workspace_handle& ws) {
  std::string out(json_value::kWrittenRoom, ' ');
  if (auto s = write_workspace_state(ws, out); !s) return fail(s.error());
  return json_value::written(std::move(out), json_value::kWrittenRoom);
}

Result<json_value> state_action(const workspace_handle& ws, const json_value&) { return written_workspace_state(ws); }

}  // namespace varnoke
