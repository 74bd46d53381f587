/*
 * Wraps a SQLite connection and its prepared statements, and turns SQLite's result codes into
 * Status and Result values holding its message. The connection sits in a core shared by the
 * sqlite_db and the statements prepared from it, so the last holder to go closes it. A statement
 * is bound, stepped, then read through typed getters that check the storage class before they read
 * the value. The one-shot queries and immediate_transaction are built on prepare, exec and these
 * same steps.
 */
#include "workspace/sqlite_db.h"

#include <sqlite3.h>

#include "workspace/sqlite_memory.h"

namespace varnoke {

struct sqlite_db::core {
  sqlite3* db = nullptr;
  ~core() {
    if (db == nullptr) return;
    // Every statement holds this core alive, so none is left unfinalized here.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

namespace {

// SQLite keeps only the message of the connection's latest failure, so the text is copied before
// another call can replace it. A null handle means the connection itself could not be allocated.
std::string errmsg(sqlite3* db) {
  const char* m = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return m != nullptr ? std::string(m) : std::string("out of memory");
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

Result<sqlite_db> sqlite_db::open(const std::string& path, int busy_timeout_ms) {
  // Must come before the first sqlite3_open_v2 of the process, since SQLite takes new memory
  // functions only until it is initialized.
  install_sqlite_memory();
  auto c = std::make_shared<core>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &c->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = c->db != nullptr ? errmsg(c->db) : std::string(sqlite3_errstr(rc));
    return fail(std::move(text));
  }
  if (sqlite3_busy_timeout(c->db, busy_timeout_ms) != SQLITE_OK) return fail(errmsg(c->db));
  sqlite_db out;
  out.core_ = std::move(c);
  return out;
}

Status sqlite_db::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(core_->db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err != nullptr ? std::string(err) : errmsg(core_->db);
    sqlite3_free(err);
    return fail(std::move(text));
  }
  return {};
}

Result<sqlite_stmt> sqlite_db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the text needs no terminator. No tail pointer is asked for, so
  // statements after the first are left out without an error; exec is the call that runs several.
  const int rc = sqlite3_prepare_v2(core_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(errmsg(core_->db));
  }
  return sqlite_stmt(core_, stmt);
}

std::int64_t sqlite_db::changes() const { return sqlite3_changes64(core_->db); }
bool sqlite_db::in_transaction() const { return sqlite3_get_autocommit(core_->db) == 0; }
std::string sqlite_db::error_text() const { return errmsg(core_->db); }
sqlite3* sqlite_db::raw() const { return core_ ? core_->db : nullptr; }

sqlite_stmt::sqlite_stmt(sqlite_stmt&& other) noexcept
    : core_(std::move(other.core_)), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

sqlite_stmt& sqlite_stmt::operator=(sqlite_stmt&& other) noexcept {
  if (this != &other) {
    // The old statement is finalized while core_ still holds its own connection: replacing core_
    // first could close that connection, and sqlite3_close refuses while a statement is left.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
    core_ = std::move(other.core_);
  }
  return *this;
}

sqlite_stmt::~sqlite_stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

namespace {
Status bind_result(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return fail(errmsg(db));
  return {};
}
}  // namespace

Status sqlite_stmt::bind_text(int index, std::string_view text) {
  return bind_result(core_->db, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                    SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status sqlite_stmt::bind_text_unowned(int index, std::string_view text) {
  // SQLITE_STATIC makes SQLite keep the bare pointer, where SQLITE_TRANSIENT in bind_text makes it
  // copy before returning. With either, a view whose data pointer is null binds NULL, not an empty
  // text.
  return bind_result(core_->db, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                    SQLITE_STATIC, SQLITE_UTF8));
}

Status sqlite_stmt::bind_int64(int index, std::int64_t value) {
  return bind_result(core_->db, sqlite3_bind_int64(stmt_, index, value));
}

Status sqlite_stmt::bind_null(int index) { return bind_result(core_->db, sqlite3_bind_null(stmt_, index)); }

Result<bool> sqlite_stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(errmsg(core_->db));
}

Status sqlite_stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

Status sqlite_stmt::reset() {
  // After a failed step sqlite3_reset returns that step's error again, which step has already
  // reported, so the code is ignored. A reset keeps the bindings, hence the separate clearing; a
  // parameter not bound again then reads as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

std::string sqlite_stmt::type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // A blob in the third column of a task query gives "Invalid column type Blob at index: 2, name:
  // status".
  return "Invalid column type " + std::string(storage_class_name(sqlite3_column_type(stmt_, index))) +
         " at index: " + std::to_string(index) + ", name: " + (name != nullptr ? name : "");
}

bool sqlite_stmt::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

Result<std::string_view> sqlite_stmt::column_text_view(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return fail(type_error(index));
  // The bytes as stored: sqlite3_column_text would first copy a long text to
  // give it a terminator, which a view does not need.
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  // SQLite answers a null pointer for a text of length zero; that is an empty view, not a failure.
  if (p == nullptr) return std::string_view();
  return std::string_view(p, static_cast<std::size_t>(n));
}

Result<std::string> sqlite_stmt::column_text(int index) const {
  auto t = column_text_view(index);
  if (!t) return fail(t.error());
  return std::string(*t);
}

Result<std::int64_t> sqlite_stmt::column_int64(int index) const {
  // Checked first because sqlite3_column_int64 converts without complaint: the text 'many' would
  // come back as 0.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return fail(type_error(index));
  return sqlite3_column_int64(stmt_, index);
}

Result<std::optional<std::string_view>> sqlite_stmt::column_optional_text_view(int index) const {
  if (column_is_null(index)) return std::optional<std::string_view>();
  auto t = column_text_view(index);
  if (!t) return fail(t.error());
  return std::optional<std::string_view>(*t);
}

Result<std::optional<std::string>> sqlite_stmt::column_optional_text(int index) const {
  if (column_is_null(index)) return std::optional<std::string>();
  auto t = column_text(index);
  if (!t) return fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

namespace {
Result<std::int64_t> first_int(sqlite_stmt& stmt) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRowsText));
  // A NULL value, such as SUM over no rows, fails here as a wrong storage class.
  return stmt.column_int64(0);
}
}  // namespace

Result<std::int64_t> query_int64(sqlite_db& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  return first_int(*stmt);
}

Result<std::int64_t> query_int64(sqlite_db& db, std::string_view sql, std::string_view text_param) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, text_param); !b) return fail(b.error());
  return first_int(*stmt);
}

Status run_with_texts(sqlite_db& db, std::string_view sql, std::initializer_list<std::string_view> params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  int index = 1;
  for (std::string_view p : params) {
    if (auto b = stmt->bind_text(index++, p); !b) return fail(b.error());
  }
  return stmt->run();
}

Result<immediate_transaction> immediate_transaction::begin(sqlite_db& db) {
  immediate_transaction tx(db);
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
  // Set only once BEGIN has succeeded. If it fails because the caller already has a transaction
  // open, the destructor of tx must not roll that one back.
  tx.open_ = true;
  return tx;
}

immediate_transaction::immediate_transaction(immediate_transaction&& other) noexcept
    : db_(other.db_), open_(other.open_) {
  other.open_ = false;
}

immediate_transaction::~immediate_transaction() {
  // SQLite ends a transaction by itself after some errors, such as a full disk, so the connection
  // is asked before a ROLLBACK is sent.
  if (open_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Status immediate_transaction::commit() {
  auto s = db_->exec("COMMIT");
  if (!s) return s;  // still open: the destructor rolls it back
  open_ = false;
  return {};
}

}  // namespace varnoke
