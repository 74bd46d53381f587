// Test helpers: a real workspace in a fresh temporary folder, and a fingerprint
// of everything an import could change in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "workspace/sqlite_db.h"
#include "workspace/workspace.h"

namespace varnoke {
// Readable values in test failure messages.
inline void PrintTo(const json_value& v, std::ostream* os) { *os << to_compact_json(v); }
}  // namespace varnoke

namespace varnoke::testing {

class temp_workspace {
 public:
  temp_workspace() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnoke-import-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    home_ = dir_ + "/home";
    auto ws = open_workspace(home_);
    EXPECT_TRUE(ws) << (ws ? "" : ws.error());
    if (ws) ws_ = *ws;
  }
  ~temp_workspace() {
    ws_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const workspace_handle& ws() const { return *ws_; }
  const std::string& home() const { return home_; }

  // A file outside the home, written whole.
  std::string write_file(const std::string& name, std::string_view bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Every object row with its meta and rows, every link, project, task and
  // setting, every stored original with its content: equal fingerprints mean
  // nothing an import touches changed.
  std::string fingerprint() const {
    std::string out;
    auto db = open_connection(home_);
    EXPECT_TRUE(db);
    for (const char* sql : {"SELECT sha||name||bytes||meta||rows||created_at FROM objects ORDER BY sha",
                            "SELECT project||'/'||sha FROM links ORDER BY project,sha",
                            "SELECT id||name FROM projects ORDER BY id",
                            "SELECT id||project||module||status||inputs||parameters||COALESCE(result,'-')||"
                            "COALESCE(error,'-')||created_at FROM tasks ORDER BY id",
                            "SELECT key||value FROM settings ORDER BY key"}) {
      auto stmt = db->prepare(sql);
      EXPECT_TRUE(stmt);
      while (true) {
        auto row = stmt->step();
        EXPECT_TRUE(row);
        if (!row || !*row) break;
        out += *stmt->column_text(0) + "\n";
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/objects")) {
      std::ifstream in(entry.path(), std::ios::binary);
      out += entry.path().filename().string() + ":" +
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + "\n";
    }
    return out;
  }

  // Runs one SQL statement with text parameters.
  void exec(std::string_view sql, std::initializer_list<std::string_view> params) const {
    auto db = open_connection(home_);
    ASSERT_TRUE(db);
    auto stmt = db->prepare(sql);
    ASSERT_TRUE(stmt) << stmt.error();
    int i = 1;
    for (std::string_view p : params) ASSERT_TRUE(stmt->bind_text(i++, p));
    ASSERT_TRUE(stmt->run());
  }

  std::string text(std::string_view sql, std::string_view param) const {
    auto db = open_connection(home_);
    EXPECT_TRUE(db);
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, param));
    auto row = stmt->step();
    if (!row || !*row) return {};
    auto value = stmt->column_text(0);
    return value ? *value : std::string();
  }

  std::int64_t count(std::string_view sql, std::string_view param) const {
    auto db = open_connection(home_);
    EXPECT_TRUE(db);
    auto n = query_int64(*db, sql, param);
    EXPECT_TRUE(n) << (n ? "" : n.error());
    return n ? *n : -1;
  }

 private:
  std::string dir_, home_;
  std::shared_ptr<workspace_handle> ws_;
};

}  // namespace varnoke::testing
