// A thin RAII layer over the SQLite C API. A connection and its statements
// belong to one thread at a time. Statements share ownership of their
// connection, so the connection is closed only after every statement was
// finalized; a transaction still open at close is rolled back first.
// Failures carry SQLite's own error text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace varnoke {

// The text a query that must yield one row answers when it yields none.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

class sqlite_stmt;

class sqlite_db {
 public:
  // Opens (creating when missing) read-write, URI names allowed, no per-connection mutex.
  static Result<sqlite_db> open(const std::string& path, int busy_timeout_ms);

  sqlite_db() = default;
  bool is_open() const { return core_ != nullptr; }

  // Runs one or more statements separated by semicolons; rows are discarded.
  Status exec(const std::string& sql);
  Result<sqlite_stmt> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  bool in_transaction() const;
  std::string error_text() const;
  sqlite3* raw() const;

  struct core;

 private:
  std::shared_ptr<core> core_;
};

class sqlite_stmt {
 public:
  sqlite_stmt() = default;
  sqlite_stmt(sqlite_stmt&& other) noexcept;
  sqlite_stmt& operator=(sqlite_stmt&& other) noexcept;
  sqlite_stmt(const sqlite_stmt&) = delete;
  sqlite_stmt& operator=(const sqlite_stmt&) = delete;
  ~sqlite_stmt();

  // Positional binds, 1-based. Texts carry their length (they may hold NUL) and
  // are copied; bind_text_unowned leaves the text with the caller, who keeps it
  // alive until the statement is reset or destroyed (for large texts).
  Status bind_text(int index, std::string_view text);
  Status bind_text_unowned(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);

  // true: a row is available; false: the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();
  Status reset();

  bool column_is_null(int index) const;
  // Typed reads: a value of another storage class (NULL included) is an error.
  Result<std::string> column_text(int index) const;
  Result<std::int64_t> column_int64(int index) const;
  // The text, none for NULL; any other storage class is an error.
  Result<std::optional<std::string>> column_optional_text(int index) const;
  // The same without a copy: the view lives until the statement steps, is
  // reset or destroyed.
  Result<std::string_view> column_text_view(int index) const;
  Result<std::optional<std::string_view>> column_optional_text_view(int index) const;

 private:
  friend class sqlite_db;
  sqlite_stmt(std::shared_ptr<sqlite_db::core> core, sqlite3_stmt* stmt) : core_(std::move(core)), stmt_(stmt) {}
  std::string type_error(int index) const;

  std::shared_ptr<sqlite_db::core> core_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A one-value query: the first column of the single result row as an integer,
// kNoRowsText when there is no row.
Result<std::int64_t> query_int64(sqlite_db& db, std::string_view sql);
Result<std::int64_t> query_int64(sqlite_db& db, std::string_view sql, std::string_view text_param);
// Runs one statement with its positional parameters bound as texts; rows are discarded.
Status run_with_texts(sqlite_db& db, std::string_view sql, std::initializer_list<std::string_view> params);

// "BEGIN IMMEDIATE" on construction via begin(); rolls back in the destructor
// unless commit() succeeded.
class immediate_transaction {
 public:
  static Result<immediate_transaction> begin(sqlite_db& db);
  immediate_transaction(immediate_transaction&& other) noexcept;
  immediate_transaction& operator=(immediate_transaction&&) = delete;
  immediate_transaction(const immediate_transaction&) = delete;
  ~immediate_transaction();
  Status commit();

 private:
  explicit immediate_transaction(sqlite_db& db) : db_(&db) {}
  sqlite_db* db_ = nullptr;
  bool open_ = false;
};

}  // namespace varnoke
