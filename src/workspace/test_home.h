// Test helpers: a private temporary folder for a workspace home, and small
// readers of the resulting database and files.
#pragma once

#include <memory>
#include <string>

#include "common/json_value.h"
#include "workspace/sqlite_db.h"
#include "workspace/workspace.h"

namespace varnoke::testing {

class temp_home {
 public:
  temp_home();
  ~temp_home();
  temp_home(const temp_home&) = delete;
  temp_home& operator=(const temp_home&) = delete;
  // The folder itself (exists); home() is a not-yet-existing child the store creates.
  const std::string& dir() const { return dir_; }
  const std::string& home() const { return home_; }

 private:
  std::string dir_;
  std::string home_;
};

// An opened workspace in a fresh home; fails the test when the open fails.
struct open_home {
  temp_home tmp;
  std::shared_ptr<workspace_handle> ws;
  open_home();
  const std::string& home() const { return tmp.home(); }
  sqlite_db db() const;
};

json_value parse_or_die(const std::string& text);
// A written answer ("state", "project_activate") read back into a value; other
// answers as they are. Fails the test when the text does not read.
json_value read_back(const json_value& answer);
// The snapshot as "state" answers it, read back. Fails the test unless its text
// is byte for byte the compact text of workspace_state's value, the form the
// export reads.
json_value snapshot_of(const workspace_handle& ws);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Runs one statement with text parameters; fails the test on error.
void exec_sql(sqlite_db& db, const std::string& sql, std::initializer_list<std::string> params = {});
std::int64_t query_count(sqlite_db& db, const std::string& sql, std::initializer_list<std::string> params = {});

}  // namespace varnoke::testing
