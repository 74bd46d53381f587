#include "workspace/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text_util.h"
#include "workspace/object_cache.h"
#include "workspace/original_file.h"
#include "workspace/store_internal.h"

namespace varnoke {

struct workspace_lock {
  int fd = -1;
  // While the lock is held this process is the workspace's only writer, so the
  // figures kept of its stored objects stay exact as long as the lock lives.
  std::shared_ptr<object_cache> objects;
  explicit workspace_lock(int f) : fd(f) {}
  workspace_lock(const workspace_lock&) = delete;
  workspace_lock& operator=(const workspace_lock&) = delete;
  // Closing the descriptor releases the flock; the file itself is never unlinked,
  // so a later process locks the same inode.
  ~workspace_lock() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// The schema batch: eight statements joined by "; ", the last ending with ";".
constexpr const char* kSchemaSql =
    "PRAGMA journal_mode=WAL; "
    "CREATE TABLE IF NOT EXISTS projects(id TEXT PRIMARY KEY,name TEXT NOT NULL,created_at TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS objects(sha TEXT PRIMARY KEY,name TEXT NOT NULL,bytes INTEGER NOT NULL,"
    "meta TEXT NOT NULL,rows TEXT NOT NULL,created_at TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS links(project TEXT,sha TEXT,PRIMARY KEY(project,sha)); "
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY,value TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS sources(id TEXT PRIMARY KEY,config TEXT NOT NULL,health TEXT); "
    "CREATE TABLE IF NOT EXISTS tasks(id TEXT PRIMARY KEY,project TEXT NOT NULL,module TEXT NOT NULL,"
    "status TEXT NOT NULL,inputs TEXT NOT NULL,parameters TEXT NOT NULL,result TEXT,error TEXT,"
    "created_at TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS requests(source TEXT,at_ms INTEGER);";

constexpr const char* kTaskColumnsSql = "PRAGMA table_info(tasks)";
constexpr const char* kAddRunTokenSql = "ALTER TABLE tasks ADD COLUMN run_token TEXT";
constexpr const char* kInterruptSql =
    "UPDATE tasks SET status='interrupted',error='Interrupted before completion; create a new frozen run.' "
    "WHERE status='running'";
constexpr const char* kPauseSql =
    "UPDATE tasks SET status='paused',error='Sign-in ended; create or resume the frozen run after signing in.' "
    "WHERE status='running'";
constexpr const char* kCountProjectsSql = "SELECT COUNT(*) FROM projects";
constexpr const char* kSumObjectBytesSql = "SELECT COALESCE(SUM(bytes),0) FROM objects";
constexpr const char* kCountObjectLinksSql = "SELECT COUNT(*) FROM links WHERE sha=?";
constexpr const char* kDefaultProjectName = "My Research";

// mkdir -p, creating each missing folder private to the user.
Status make_private_dirs(const std::string& path) {
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    const std::string prefix = path.substr(0, next);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    }
    pos = next + 1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

Status migrate_run_token(sqlite_db& db) {
  auto stmt = db.prepare(kTaskColumnsSql);
  if (!stmt) return fail(stmt.error());
  bool has_run_token = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto name = stmt->column_text(1);
    if (!name) return fail(name.error());
    if (*name == "run_token") has_run_token = true;
  }
  if (has_run_token) return {};
  return db.exec(kAddRunTokenSql);
}

// Removes the regular files of `dir` whose names `stale` accepts: what a
// writer killed before it was done left there. Called with the lock held, so
// no writer of this workspace is running. Links are never followed and
// folders never entered. Best effort: what cannot be read or removed stays.
void remove_stale_files(const std::string& dir_path, bool (*stale)(std::string_view name)) {
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;  // removed after the listing, which then sees no change
  while (const dirent* entry = ::readdir(dir)) {
    if (stale(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

// In the home, a killed collection leaves its staging file and the temporary
// file it was written through (see stage_source_response).
bool is_killed_collection_file(std::string_view name) {
  return is_partial_original_name(name) || is_provider_staging_name(name);
}

// Creates the database file private to the user before SQLite opens it; SQLite
// gives its -wal and -shm files the permissions of the database file.
Status precreate_database(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  return {};
}

}  // namespace

std::string workspace_path(const std::string& home, std::string_view leaf) {
  std::string p = home;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(leaf);
  return p;
}

Result<sqlite_db> open_connection(const std::string& home) {
  const std::string path = workspace_path(home, "workspace.sqlite");
  // The path goes to SQLite as UTF-8 text; one that is not such text cannot be opened.
  if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) return fail("unable to open database file");
  return sqlite_db::open(path, kBusyTimeoutMs);
}

Result<std::shared_ptr<workspace_handle>> open_workspace(const std::string& home) {
  if (auto s = make_private_dirs(workspace_path(home, "objects")); !s) return fail(s.error());

  const std::string lock_path = workspace_path(home, "workspace.lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(os_error_text(errno));
  // flock, unlike fcntl locks, also excludes a second open in this same process
  // and is not dropped when some other descriptor of the file is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail("workspace_already_open");
  }
  auto lock = std::make_shared<workspace_lock>(fd);  // from here on a failure releases it
  lock->objects = object_cache::start(home);
  // Temporary originals of a killed ingest (see store_original).
  remove_stale_files(workspace_path(home, "objects"), &is_partial_original_name);
  remove_stale_files(home, &is_killed_collection_file);

  const std::string db_path = workspace_path(home, "workspace.sqlite");
  if (db_path.find('\0') == std::string::npos) {
    struct stat st {};
    if (::stat(db_path.c_str(), &st) != 0 && errno == ENOENT) {
      if (auto s = precreate_database(db_path); !s) return fail(s.error());
    }
  }

  auto db = open_connection(home);
  if (!db) return fail(db.error());
  if (auto s = db->exec(kSchemaSql); !s) return fail(s.error());
  if (auto s = migrate_run_token(*db); !s) return fail(s.error());
  if (auto s = db->exec(kInterruptSql); !s) return fail(s.error());
  auto projects = count_projects(*db);
  if (!projects) return fail(projects.error());
  if (*projects == 0) {
    auto created = create_project(home, kDefaultProjectName);
    if (!created) return fail(created.error());
  }
  *db = sqlite_db();  // close before handing out the handle

  auto handle = std::make_shared<workspace_handle>();
  handle->home = home;
  handle->lock = std::move(lock);
  return handle;
}

Status pause_running_tasks(const std::string& home) {
  auto db = open_connection(home);
  if (!db) return fail(db.error());
  return db->exec(kPauseSql);
}

Result<std::int64_t> count_projects(sqlite_db& db) { return query_int64(db, kCountProjectsSql); }
Result<std::int64_t> sum_object_bytes(sqlite_db& db) { return query_int64(db, kSumObjectBytesSql); }
Result<std::int64_t> count_object_links(sqlite_db& db, std::string_view object_id) {
  return query_int64(db, kCountObjectLinksSql, object_id);
}

}  // namespace varnoke
