/*
 * Runs opening, reopening, pausing and the one-value queries against real files and a real SQLite
 * database in a temporary home. Several tests first put the home into a chosen state, then open
 * the workspace and inspect the files and tables over a separate connection. A live handle holds
 * the workspace lock, so it must be reset or destroyed before a further open of the same home can
 * succeed.
 */
#include "workspace/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/text_util.h"
#include "workspace/object_store.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;
using testing::query_count;
using testing::temp_home;

// The mask drops the file type bits, leaving a value to compare with 0700 or 0600. If stat fails,
// the zeroed struct yields 0, so the caller's comparison fails as well.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Column 1 of table_info is the column's name. Rows come in table order, so back() is the column
// added last.
std::vector<std::string> task_columns(sqlite_db& db) {
  auto stmt = db.prepare("PRAGMA table_info(tasks)");
  std::vector<std::string> out;
  while (*stmt->step()) out.push_back(*stmt->column_text(1));
  return out;
}

TEST(OpenWorkspace, FreshHomeHasPrivateFoldersSchemaAndDefaultProject) {
  open_home h;
  EXPECT_EQ(h.ws->home, h.home());
  // These exact values hold under the usual umasks, which clear only group and other bits that the
  // requested modes do not have.
  EXPECT_EQ(mode_of(h.home()), 0700u);
  EXPECT_EQ(mode_of(h.home() + "/objects"), 0700u);
  EXPECT_EQ(mode_of(h.home() + "/workspace.lock"), 0600u);
  EXPECT_EQ(mode_of(h.home() + "/workspace.sqlite"), 0600u);

  auto db = h.db();
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                            "('projects','objects','links','settings','sources','tasks','requests')"),
            7);
  // The indexes SQLite makes for the TEXT primary keys have a NULL sql, so the filter counts only
  // those made by a CREATE INDEX statement.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"), 0);
  auto cols = task_columns(db);
  // The schema creates tasks with nine columns even in a fresh home; the migration in the same
  // open adds the tenth.
  ASSERT_EQ(cols.size(), 10u);
  EXPECT_EQ(cols.back(), "run_token");
  // WAL mode is stored in the database file, so this new connection reports what the open set on
  // its own, already closed one.
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");

  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM projects WHERE name='My Research'"), 1);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM projects"), 1);
  // The active project must name an existing row, which shows that creating the default project
  // also activated it.
  auto active = active_project_id(h.home());
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM projects WHERE id=?", {*active}), 1);
}

// An flock lasts until every copy of its descriptor is closed. Without close-on-exec, a program
// started by this process would inherit a copy and could keep the workspace locked after the
// handle is gone.
TEST(OpenWorkspace, LockDescriptorIsCloseOnExec) {
  open_home h;
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.string() != h.home() + "/workspace.lock") continue;
    // fdinfo holds lines of a key and a value, with the flags in octal, so the loop reads pairs up
    // to "flags:" and the value is parsed in base 8.
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, flags;
    while (info >> key >> flags) {
      if (key == "flags:") break;
    }
    EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << "O_CLOEXEC";
    found = true;
  }
  // Without this the test would pass even if no descriptor pointed at the lock file.
  EXPECT_TRUE(found);
}

TEST(OpenWorkspace, SecondOpenFailsInThisProcessAndAnotherUntilReleased) {
  temp_home tmp;
  auto first = open_workspace(tmp.home());
  ASSERT_TRUE(first) << first.error();
  auto db = open_connection(tmp.home());
  // Inserted after the first open, so that open's sweep has already run. A later open that got
  // past the lock would turn the row to 'interrupted'.
  exec_sql(*db, "INSERT INTO tasks VALUES('t1','p','m','running','[]','{}',NULL,NULL,'x',NULL)");

  auto again = open_workspace(tmp.home());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "workspace_already_open");

  const pid_t child = ::fork();
  // The child inherits the first descriptor, but open_workspace opens the lock file anew, and
  // flock treats that as a rival. Leaving through _exit keeps the child from running the rest of
  // the test, its destructors or gtest's exit work.
  if (child == 0) {
    auto other = open_workspace(tmp.home());
    ::_exit(!other && other.error() == "workspace_already_open" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Neither failed open touched the database: the running task is still running.
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM tasks WHERE status='running'"), 1);
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM projects"), 1);

  // Dropping the last reference closes the descriptor. The child has to be waited for first: its
  // inherited copy would keep the lock held.
  first->reset();
  auto reopened = open_workspace(tmp.home());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(std::filesystem::exists(tmp.home() + "/workspace.lock"));
}

// What a writer killed before its move into place leaves in objects/ goes at
// the next open, once the lock is held; nothing else there is touched.
TEST(OpenWorkspace, OpenRemovesTheTemporaryFilesOfKilledWritersOnly) {
  temp_home tmp;
  auto ws = open_workspace(tmp.home());
  ASSERT_TRUE(ws) << ws.error();
  const std::string dir = tmp.home() + "/objects/";
  auto stored = ingest_into_active_project(tmp.home(), "original bytes", "o.csv", json_value::object(), {});
  ASSERT_TRUE(stored) << stored.error();
  // The stored original lies in objects/ under its object id.
  const std::string object = dir + std::string((*stored)["object_id"].as_string());

  const std::string partial = dir + ".partial-" + uuid_v4();
  // A hard link is a second name for the object's own bytes. Its name is stale and goes, but the
  // object must stay readable under its id.
  const std::string linked = dir + ".partial-" + uuid_v4();  // the link fallback, killed before its unlink
  testing::write_file(partial, "half an orig");
  std::filesystem::create_hard_link(object, linked);
  std::string upper = uuid_v4();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each name misses the accepted form in one way: upper-case UUID, a character too many, no
  // leading dot, no UUID, or an unrelated name.
  const std::string kept_files[] = {dir + ".partial-" + upper, dir + ".partial-" + uuid_v4() + "x",
                                    dir + "partial-" + uuid_v4(), dir + ".partial-", dir + "notes"};
  for (const std::string& f : kept_files) testing::write_file(f, "keep");
  // This folder and the symlink below have accepted names, so only the check for a regular file,
  // made without following links, spares them.
  const std::string partial_dir = dir + ".partial-" + uuid_v4();
  const std::string partial_link = dir + ".partial-" + uuid_v4();
  std::filesystem::create_directory(partial_dir);
  std::filesystem::create_symlink(object, partial_link);

  // An open that does not get the lock removes nothing.
  EXPECT_EQ(open_workspace(tmp.home()).error(), "workspace_already_open");
  EXPECT_TRUE(std::filesystem::exists(partial));
  ws->reset();

  auto reopened = open_workspace(tmp.home());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(linked));
  EXPECT_EQ(testing::read_file(object), "original bytes");
  for (const std::string& f : kept_files) EXPECT_EQ(testing::read_file(f), "keep") << f;
  EXPECT_TRUE(std::filesystem::is_directory(partial_dir));
  EXPECT_TRUE(std::filesystem::is_symlink(partial_link));
  // The same bytes give the same object id again, so the sweep left the store usable for a
  // repeated ingest.
  auto again = ingest_into_active_project(tmp.home(), "original bytes", "o.csv", json_value::object(), {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["object_id"], (*stored)["object_id"]);
}

// What a killed collection leaves in the home (its staging file and the
// temporary file that was written through) goes at the next open; any other
// name, and anything that is not a regular file, stays.
TEST(OpenWorkspace, OpenRemovesWhatAKilledCollectionLeftInTheHome) {
  temp_home tmp;
  auto ws = open_workspace(tmp.home());
  ASSERT_TRUE(ws) << ws.error();
  // The near-miss rows reuse this one id, so they differ from an accepted name only in the part
  // each one tests.
  const std::string id = uuid_v4();
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Placed beside the home, not in it, as the target of the link rows; a sweep that followed links
  // would reach it.
  const std::string outside = tmp.dir() + "/outside.csv";
  testing::write_file(outside, "not the workspace's");
  enum class kind { file, folder, link };
  struct row {
    std::string name;
    kind what;
    bool removed;
  };
  // The first rows are the accepted names: the temporary file and the staging file with each of
  // its four endings. Then come regular files whose names are slightly off in case, ending,
  // separator, id length or prefix. The last four have accepted names but are folders or links,
  // and must stay.
  const row rows[] = {
      {".partial-" + id, kind::file, true},
      {"provider-staging-" + id + ".csv", kind::file, true},
      {"provider-staging-" + uuid_v4() + ".json", kind::file, true},
      {"provider-staging-" + uuid_v4() + ".jsonl", kind::file, true},
      {"provider-staging-" + uuid_v4() + ".parquet", kind::file, true},
      {".partial-" + upper, kind::file, false},
      {"provider-staging-" + upper + ".csv", kind::file, false},
      {"provider-staging-" + id + ".CSV", kind::file, false},
      {"provider-staging-" + id + ".ndjson", kind::file, false},
      {"provider-staging-" + id + ".txt", kind::file, false},
      {"provider-staging-" + id, kind::file, false},
      {"provider-staging-" + id + ".", kind::file, false},
      {"provider-staging-" + id + ".csv.bak", kind::file, false},
      {"provider-staging-" + id + "x.csv", kind::file, false},
      {"provider-staging-" + id + "_csv", kind::file, false},
      {"provider-staging-" + id + "-json", kind::file, false},
      {"provider-staging-" + id.substr(1) + ".csv", kind::file, false},
      {"provider-staging-.csv", kind::file, false},
      {"xprovider-staging-" + id + ".csv", kind::file, false},
      {".partial-" + id + ".csv", kind::file, false},
      {"partial-" + id, kind::file, false},
      {"notes.csv", kind::file, false},
      {"provider-staging-" + uuid_v4() + ".parquet", kind::folder, false},
      {".partial-" + uuid_v4(), kind::folder, false},
      {"provider-staging-" + uuid_v4() + ".json", kind::link, false},
      {".partial-" + uuid_v4(), kind::link, false},
  };
  const std::string home = tmp.home() + "/";
  for (const row& r : rows) {
    if (r.what == kind::file) testing::write_file(home + r.name, "left");
    if (r.what == kind::folder) std::filesystem::create_directory(home + r.name);
    if (r.what == kind::link) std::filesystem::create_symlink(outside, home + r.name);
  }

  // An open that does not get the lock removes nothing.
  EXPECT_EQ(open_workspace(tmp.home()).error(), "workspace_already_open");
  // One removable file stands for the rest: still present, it shows that the refused open stopped
  // before its sweep.
  EXPECT_TRUE(std::filesystem::exists(home + rows[0].name));
  ws->reset();

  auto reopened = open_workspace(tmp.home());
  ASSERT_TRUE(reopened) << reopened.error();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // symlink_status looks at the entry itself; exists() would follow a link and answer for its
    // target.
    const bool present = std::filesystem::symlink_status(home + r.name).type() != std::filesystem::file_type::not_found;
    EXPECT_EQ(present, !r.removed);
    if (r.what == kind::file && !r.removed) {
      EXPECT_EQ(testing::read_file(home + r.name), "left");
    }
    if (r.what == kind::link) {
      EXPECT_TRUE(std::filesystem::is_symlink(home + r.name));
    }
  }
  EXPECT_EQ(testing::read_file(outside), "not the workspace's");
  EXPECT_TRUE(std::filesystem::exists(home + "workspace.sqlite"));
  EXPECT_TRUE(std::filesystem::is_directory(home + "objects"));
}

TEST(OpenWorkspace, ReopenSweepsRunningTasksOfEveryProjectAndAddsNoProject) {
  temp_home tmp;
  { ASSERT_TRUE(open_workspace(tmp.home())); }
  {
    // The handle made in the block above was a temporary, so the lock is free again, while the
    // schema and default project remain for this connection.
    auto db = open_connection(tmp.home());
    exec_sql(*db, "INSERT INTO projects VALUES('p2','Second','2020-01-01T00:00:00+00:00')");
    // Project "p1" has no row in projects; the schema declares no foreign key, and the sweep looks
    // only at the status.
    const char* rows[][3] = {{"a", "p1", "running"}, {"b", "p2", "running"}, {"c", "p2", "completed"},
                             {"d", "p1", "paused"}};
    for (auto& r : rows) {
      exec_sql(*db, "INSERT INTO tasks VALUES(?,?,'m',?,'[]','{}',NULL,'keep','x','tok')", {r[0], r[1], r[2]});
    }
  }
  auto ws = open_workspace(tmp.home());
  ASSERT_TRUE(ws) << ws.error();
  auto db = open_connection(tmp.home());
  const std::string swept = "Interrupted before completion; create a new frozen run.";
  // Tasks a and b make the two: their 'keep' error is overwritten by the sweep's text, while their
  // run token stays.
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM tasks WHERE status='interrupted' AND error=? AND run_token='tok'",
                        {swept}),
            2);
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM tasks WHERE id IN ('c','d') AND error='keep'"), 2);
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM tasks WHERE id='c' AND status='completed'"), 1);
  // The default project and "Second". The reopen counts two projects, not zero, and so creates
  // none.
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM projects"), 2);
}

TEST(OpenWorkspace, OlderTasksTableGainsRunTokenOnce) {
  temp_home tmp;
  // open_connection makes no folders, so the home must exist before the older table can be put
  // there.
  std::filesystem::create_directories(tmp.home());
  {
    auto db = open_connection(tmp.home());
    // Nine columns, without run_token. CREATE TABLE IF NOT EXISTS leaves an existing table as it
    // is, so only the migration can add the tenth.
    exec_sql(*db,
             "CREATE TABLE tasks(id TEXT PRIMARY KEY,project TEXT NOT NULL,module TEXT NOT NULL,status TEXT NOT "
             "NULL,inputs TEXT NOT NULL,parameters TEXT NOT NULL,result TEXT,error TEXT,created_at TEXT NOT NULL)");
    exec_sql(*db, "INSERT INTO tasks VALUES('a','p','m','running','[]','{}',NULL,NULL,'x')");
  }
  { ASSERT_TRUE(open_workspace(tmp.home())); }
  // SQLite refuses to add a column that exists, so this open succeeds only because the migration
  // looks at the table first.
  auto ws = open_workspace(tmp.home());  // the second open finds the column present
  ASSERT_TRUE(ws) << ws.error();
  auto db = open_connection(tmp.home());
  auto cols = task_columns(*db);
  ASSERT_EQ(cols.size(), 10u);
  EXPECT_EQ(cols.back(), "run_token");
  // Rows older than the column read NULL in it. The task was swept by the first open, and the
  // second finds nothing running.
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM tasks WHERE status='interrupted' AND run_token IS NULL"), 1);
  EXPECT_EQ(query_count(*db, "SELECT COUNT(*) FROM projects"), 1);
}

TEST(OpenWorkspace, FailuresAreTextsAndReleaseTheLock) {
  temp_home tmp;
  // A file where the objects folder should be: the folder cannot be created.
  std::filesystem::create_directories(tmp.home());
  // mkdir reports that the name exists, which is accepted, and the stat that follows then finds no
  // directory. This comes before the lock file is opened, so none is left behind.
  testing::write_file(tmp.home() + "/objects", "x");
  auto blocked = open_workspace(tmp.home());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
  EXPECT_FALSE(std::filesystem::exists(tmp.home() + "/workspace.lock"));

  // A database file that is not a database: the open fails with SQLite's text.
  std::filesystem::remove(tmp.home() + "/objects");
  // The existing file is not created anew, and its 4096 bytes lack SQLite's header. The failure
  // comes with the lock already taken, so the last open here shows that returning early releases
  // it.
  testing::write_file(tmp.home() + "/workspace.sqlite", std::string(4096, 'x'));
  auto broken = open_workspace(tmp.home());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "file is not a database");
  std::filesystem::remove(tmp.home() + "/workspace.sqlite");
  auto fine = open_workspace(tmp.home());  // the failed open released its lock
  EXPECT_TRUE(fine) << fine.error();
}

TEST(PauseRunningTasks, PausesOnlyRunningTasksOfEveryProject) {
  open_home h;
  auto db = h.db();
  // An UPDATE that matches no row is not an error in SQLite.
  EXPECT_TRUE(pause_running_tasks(h.home()));  // nothing running: success, no change
  exec_sql(db, "INSERT INTO tasks VALUES('a','p1','m','running','[]','{}',NULL,NULL,'x','t')");
  exec_sql(db, "INSERT INTO tasks VALUES('b','p2','m','running','[]','{}',NULL,NULL,'x','t')");
  // A 'prepared' task is not running, so its status and its NULL error must both come through
  // unchanged.
  exec_sql(db, "INSERT INTO tasks VALUES('c','p2','m','prepared','[]','{}',NULL,NULL,'x',NULL)");
  ASSERT_TRUE(pause_running_tasks(h.home()));
  // Pausing changes only status and error: the two running tasks, from different projects, keep
  // their run token.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM tasks WHERE status='paused' AND run_token='t' AND error=?",
                        {"Sign-in ended; create or resume the frozen run after signing in."}),
            2);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM tasks WHERE id='c' AND status='prepared' AND error IS NULL"), 1);
}

TEST(OneValueQueries, CountAndSum) {
  open_home h;
  auto db = h.db();
  EXPECT_EQ(*count_projects(db), 1);
  // SUM over no rows is NULL; the query's COALESCE turns that into 0.
  EXPECT_EQ(*sum_object_bytes(db), 0);
  exec_sql(db, "INSERT INTO objects VALUES('o1','n',5,'{}','[]','t')");
  exec_sql(db, "INSERT INTO objects VALUES('o2','n',7,'{}','[]','t')");
  exec_sql(db, "INSERT INTO links VALUES('p1','o1')");
  exec_sql(db, "INSERT INTO links VALUES('p2','o1')");
  // 5 + 7 = 12: o1 is linked twice but counted once, as the sum reads objects and not links.
  EXPECT_EQ(*sum_object_bytes(db), 12);
  EXPECT_EQ(*count_object_links(db, "o1"), 2);
  // An object without links counts 0 and is not an error, because COUNT gives a row even when
  // nothing matches.
  EXPECT_EQ(*count_object_links(db, "o2"), 0);
}

TEST(OpenConnection, HomeThatIsNoUsableTextFails) {
  // The explicit length of 8 keeps the null byte and the 'b' after it; built from the literal
  // alone, the string would end at "/tmp/a".
  EXPECT_FALSE(open_connection(std::string("/tmp/a\0b", 8)));
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the path is refused before SQLite
  // sees it.
  EXPECT_FALSE(open_connection("/tmp/\xff\xfe"));
  temp_home tmp;
  // This path is valid text, but its folder does not exist, and SQLite creates files, not folders.
  EXPECT_FALSE(open_connection(tmp.dir() + "/missing/folder"));
}

}  // namespace
}  // namespace varnoke
