// The workspace snapshot answered by "state" and "project_activate".
#include "workspace/object_cache.h"
#include "workspace/object_store.h"
#include "workspace/row_forms.h"
#include "workspace/store_actions.h"
#include "workspace/store_internal.h"
#include "workspace/workspace.h"

namespace varnoke {

namespace {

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
// The 200 newest tasks of the project.
constexpr const char* kTasksSql =
    "SELECT id,module,status,inputs,parameters,result,error,created_at FROM tasks WHERE project=? "
    "ORDER BY created_at DESC LIMIT 200";
constexpr const char* kSourcesSql = "SELECT id,config,health FROM sources";

using row_form = Result<json_value> (*)(const sqlite_stmt&);

// Every row of the prepared query, each turned into its form; the first failure ends it.
Result<json_value> collect_rows(sqlite_stmt& stmt, row_form form) {
  json_value out = json_value::array();
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto item = form(stmt);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

Result<json_value> collect_rows(sqlite_db& db, const char* sql, const std::string* param, row_form form) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (param != nullptr) {
    if (auto b = stmt->bind_text(1, *param); !b) return fail(b.error());
  }
  return collect_rows(*stmt, form);
}

Result<json_value> collect_objects(sqlite_db& db, const std::string& home, const std::string& project) {
  auto cache = object_cache::of(home);
  if (auto s = cache->attach(db); !s) return fail(s.error());
  // Noted before the statement's read begins, so that what it reads is kept
  // only if no writer forgot a figure since.
  const std::int64_t seen = cache->generation();
  auto stmt = db.prepare(kObjectsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, project); !b) return fail(b.error());
  if (auto b = stmt->bind_int64(2, seen); !b) return fail(b.error());
  return collect_rows(*stmt, object_row_to_json);
}

}  // namespace

Result<json_value> workspace_state(const workspace_handle& ws) {
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto active = active_project_id(ws.home);
  if (!active) return fail(active.error());
  auto projects = collect_rows(*db, kProjectsSql, nullptr, project_row_to_json);
  if (!projects) return fail(projects.error());
  auto objects = collect_objects(*db, ws.home, *active);
  if (!objects) return fail(objects.error());
  auto tasks = collect_rows(*db, kTasksSql, &*active, task_row_to_json);
  if (!tasks) return fail(tasks.error());
  auto sources = collect_rows(*db, kSourcesSql, nullptr, source_row_to_json);
  if (!sources) return fail(sources.error());
  auto storage = sum_object_bytes(*db);
  if (!storage) return fail(storage.error());
  auto prefs = read_preferences(ws.home);
  if (!prefs) return fail(prefs.error());

  json_value out = json_value::object();
  out.set("schema", "varnoke-workspace-v1");
  out.set("app_version", "0.6.0");
  out.set("active_project", std::move(*active));
  out.set("projects", std::move(*projects));
  out.set("objects", std::move(*objects));
  out.set("tasks", std::move(*tasks));
  out.set("sources", std::move(*sources));
  out.set("preferences", std::move(*prefs));
  out.set("storage_bytes", *storage);
  out.set("storage_budget", kStoreBudgetBytes);
  out.set("root", ws.home);
  out.set("kernel_version", "research-kernel-0.5.0");
  out.set("offline_available", true);
  return out;
}

Result<json_value> state_action(const workspace_handle& ws, const json_value&) { return workspace_state(ws); }

}  // namespace varnoke
