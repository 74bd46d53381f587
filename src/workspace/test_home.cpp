/*
 * Gives each test a private folder under the system's temporary directory, and helpers to open a
 * workspace there, run SQL on its database and compare its answers. open_home opens the store
 * through its temp_home member, and db() adds a separate connection to the same database. Setup
 * failures throw, because gtest's ASSERT macros can only leave functions that return void.
 */
#include "workspace/test_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "workspace/store_actions.h"

namespace varnoke::testing {

temp_home::temp_home() {
  // mkdtemp writes the chosen name over the six X's, so it needs this writable string, which
  // afterwards holds the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "varnoke-ws-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = made;
  home_ = dir_ + "/home";
}

temp_home::~temp_home() {
  // With an error_code the removal reports failure instead of throwing; an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// tmp is declared before ws: the path exists before the open, and on destruction the handle goes
// before its folder is deleted.
open_home::open_home() {
  auto opened = open_workspace(tmp.home());
  if (!opened) throw std::runtime_error("open_workspace: " + opened.error());
  ws = *opened;
}

sqlite_db open_home::db() const {
  auto c = open_connection(tmp.home());
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

json_value read_back(const json_value& answer) {
  if (!answer.is_written()) return answer;
  auto v = parse_json(answer.written_text());
  EXPECT_TRUE(v) << v.error();
  return v ? std::move(*v) : json_value();
}

json_value snapshot_of(const workspace_handle& ws) {
  // The two answers are read one after the other, so the texts match only while nothing writes to
  // the workspace in between.
  auto written = state_action(ws, json_value());
  auto value = workspace_state(ws);
  EXPECT_TRUE(written && value) << (written ? value.error() : written.error());
  if (!written || !value) return json_value();
  EXPECT_TRUE(written->is_written());
  EXPECT_EQ(to_compact_json(*written), to_compact_json(*value));
  return read_back(*written);
}

json_value parse_or_die(const std::string& text) {
  auto v = parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON: " + v.error());
  return *v;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {
sqlite_stmt prepared(sqlite_db& db, const std::string& sql, std::initializer_list<std::string> params) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  // SQLite numbers parameters from 1, while result columns, as in query_count, start at 0.
  int i = 1;
  for (const auto& p : params) (void)stmt->bind_text(i++, p);
  return std::move(*stmt);
}
}  // namespace

void exec_sql(sqlite_db& db, const std::string& sql, std::initializer_list<std::string> params) {
  auto stmt = prepared(db, sql, params);
  auto r = stmt.run();
  // ASSERT_TRUE leaves only this function; the calling test runs on after a failed statement.
  ASSERT_TRUE(r) << sql << ": " << r.error();
}

std::int64_t query_count(sqlite_db& db, const std::string& sql, std::initializer_list<std::string> params) {
  auto stmt = prepared(db, sql, params);
  auto row = stmt.step();
  if (!row || !*row) throw std::runtime_error("no row: " + sql);
  auto v = stmt.column_int64(0);
  if (!v) throw std::runtime_error(v.error());
  return *v;
}

}  // namespace varnoke::testing
