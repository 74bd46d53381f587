// Object ingest: budgets, sensitivity mark, stamped meta, content id, the
// stored original and the rows.
#include "workspace/object_store.h"

#include <algorithm>

#include "common/large_buffer.h"
#include "common/sha256.h"
#include "common/time_text.h"
#include "workspace/key_rules.h"
#include "workspace/original_file.h"
#include "workspace/store_internal.h"
#include "workspace/workspace.h"

namespace varnoke {

namespace {

constexpr const char* kStoreTotalSql = "SELECT COALESCE(SUM(bytes+length(rows)),0) FROM objects";
constexpr const char* kInsertObjectSql = "INSERT OR IGNORE INTO objects VALUES(?,?,?,?,?,?)";
constexpr const char* kInsertLinkSql = "INSERT OR IGNORE INTO links VALUES(?,?)";
constexpr const char* kStoredHeadSql = "SELECT bytes,meta FROM objects WHERE sha=?";
constexpr const char* kUpgradeReferenceSql = "UPDATE objects SET bytes=?,meta=?,rows=? WHERE sha=?";

constexpr const char* kRecordsSchema = "varnoke-records-v1";
constexpr const char* kNormalizationVersion = "normalized-records-1";
// The rows text is hashed in runs of this size as it grows.
constexpr std::size_t kHashRunBytes = 64 * 1024;

// What the database steps need of an object whose meta, rows and id are final.
struct prepared_object {
  std::string id;
  std::string raw_sha256;
  std::string rows_text;
  json_value meta;  // with object_id
  std::size_t row_count = 0;
};

}  // namespace

struct object_rows_access {
  static void finish_text(object_rows& rows) {
    rows.text_.push_back(']');
    rows.feed_hash();
  }
  static std::string& text(object_rows& rows) { return rows.text_; }
  static std::size_t count(const object_rows& rows) { return rows.count_; }
  static bool sensitive(const object_rows& rows) { return rows.sensitive_; }
  static bool over_budget(const object_rows& rows) { return rows.over_budget_; }
  static std::string digest(object_rows& rows) { return rows.hash_.finish_hex(); }
};

object_rows::object_rows() = default;
object_rows::object_rows(object_rows&&) noexcept = default;
object_rows& object_rows::operator=(object_rows&&) noexcept = default;
object_rows::~object_rows() = default;

void object_rows::reserve(std::size_t bytes) {
  if (!over_budget_) reserve_large(text_, std::min(bytes, kMaxRowsTextBytes + 1));
}

void object_rows::add(const json_value& record) {
  ++count_;
  if (!sensitive_ && has_sensitive_key(record)) sensitive_ = true;
  // Past a budget the object is refused anyway: the text is only counted.
  if (over_budget_) return;
  if (count_ > 1) text_.push_back(',');
  append_compact_json(text_, record);
  if (text_.size() > kMaxRowsTextBytes || count_ > kMaxObjectRecords) {
    over_budget_ = true;
    std::string().swap(text_);
    return;
  }
  // Hashed while the bytes just written are still in the cache.
  if (text_.size() - hashed_ >= kHashRunBytes) feed_hash();
}

void object_rows::feed_hash() {
  hash_.update(std::string_view(text_).substr(hashed_));
  hashed_ = text_.size();
}

namespace {

Result<prepared_object> prepare_object(std::string_view raw, json_value meta, object_rows rows) {
  using access = object_rows_access;
  if (raw.size() > kMaxOriginalBytes || access::count(rows) > kMaxObjectRecords) {
    return fail("file_or_row_budget_exceeded");
  }
  if (access::over_budget(rows)) return fail("normalized_data_budget_exceeded");
  access::finish_text(rows);
  prepared_object out;
  out.row_count = access::count(rows);
  out.rows_text = std::move(access::text(rows));
  if (out.rows_text.size() > kMaxRowsTextBytes) return fail("normalized_data_budget_exceeded");

  // Sensitivity: the records together, else the original read as one JSON
  // document (an original that does not read is not scanned).
  bool sensitive = access::sensitive(rows);
  if (!sensitive) {
    if (auto doc = parse_json(raw)) sensitive = has_sensitive_key(*doc);
  }

  if (!meta.is_object()) return fail("invalid_source_metadata");
  if (sensitive) meta.set("sensitive", true);
  meta.as_object().erase("sha256");
  meta.as_object().erase("object_id");
  meta.set("normalized_sha256", object_rows_access::digest(rows));
  meta.set("normalized_schema", kRecordsSchema);
  if (!meta["normalized_version"].is_string()) meta.set("normalized_version", kNormalizationVersion);
  out.raw_sha256 = sha256_hex(raw);
  meta.set("raw_sha256", out.raw_sha256);

  // The id hashes {"meta","raw_sha256","records"} in compact form; the records'
  // compact text is the rows text, so the document is streamed, never built.
  sha256_stream id_hash;
  std::string head = "{\"meta\":";
  append_compact_json(head, meta);
  head += ",\"raw_sha256\":";
  append_json_string(head, out.raw_sha256);
  head += ",\"records\":";
  id_hash.update(head);
  id_hash.update(out.rows_text);
  id_hash.update("}");
  out.id = id_hash.finish_hex();

  meta.set("object_id", out.id);
  out.meta = std::move(meta);
  return out;
}

// A row restored by reference only (no original, no records) takes the
// original's bytes, meta and rows when the same object arrives with them.
Status upgrade_reference_row(sqlite_db& db, const prepared_object& obj, std::int64_t raw_bytes,
                             const std::string& meta_text) {
  auto head = db.prepare(kStoredHeadSql);
  if (!head) return fail(head.error());
  if (auto b = head->bind_text(1, obj.id); !b) return fail(b.error());
  auto row = head->step();
  if (!row) return fail(row.error());
  if (!*row) return {};
  auto bytes = head->column_int64(0);
  auto stored_meta = head->column_text(1);
  if (!bytes || !stored_meta || *bytes != 0) return {};
  auto parsed = parse_json(*stored_meta);
  if (!parsed || !(*parsed)["reference_only"].is_true()) return {};
  head = sqlite_stmt();

  auto up = db.prepare(kUpgradeReferenceSql);
  if (!up) return fail(up.error());
  if (auto b = up->bind_int64(1, raw_bytes); !b) return fail(b.error());
  if (auto b = up->bind_text(2, meta_text); !b) return fail(b.error());
  if (auto b = up->bind_text_unowned(3, obj.rows_text); !b) return fail(b.error());
  if (auto b = up->bind_text(4, obj.id); !b) return fail(b.error());
  return up->run();
}

// `owned`, when given, holds the original and is given back once the original
// is stored, before the database copies the rows.
Result<json_value> store_prepared(const std::string& home, std::string_view raw, const std::string& name,
                                  prepared_object obj, sqlite_db& db, const std::string& project,
                                  large_bytes* owned = nullptr) {
  auto total = query_int64(db, kStoreTotalSql);
  if (!total) return fail(total.error());
  const auto added = static_cast<std::int64_t>(raw.size() + obj.rows_text.size());
  if (*total + added > kStoreBudgetBytes) return fail("storage_budget_exceeded");

  if (auto s = store_original(workspace_path(home, "objects"), obj.id, raw, obj.raw_sha256); !s) {
    return fail(s.error());
  }
  const std::size_t raw_size = raw.size();
  if (owned) {
    owned->release();
    raw = {};
  }

  const std::string meta_text = to_compact_json(obj.meta);
  {
    auto ins = db.prepare(kInsertObjectSql);
    if (!ins) return fail(ins.error());
    if (auto b = ins->bind_text(1, obj.id); !b) return fail(b.error());
    if (auto b = ins->bind_text(2, name); !b) return fail(b.error());
    if (auto b = ins->bind_int64(3, static_cast<std::int64_t>(raw_size)); !b) return fail(b.error());
    if (auto b = ins->bind_text(4, meta_text); !b) return fail(b.error());
    if (auto b = ins->bind_text_unowned(5, obj.rows_text); !b) return fail(b.error());
    if (auto b = ins->bind_text(6, now_rfc3339()); !b) return fail(b.error());
    if (auto r = ins->run(); !r) return fail(r.error());
  }
  if (db.changes() == 0) {
    if (auto s = upgrade_reference_row(db, obj, static_cast<std::int64_t>(raw_size), meta_text); !s) {
      return fail(s.error());
    }
  }
  {
    auto link = db.prepare(kInsertLinkSql);
    if (!link) return fail(link.error());
    if (auto b = link->bind_text(1, project); !b) return fail(b.error());
    if (auto b = link->bind_text(2, obj.id); !b) return fail(b.error());
    if (auto r = link->run(); !r) return fail(r.error());
  }

  json_value answer = json_value::object();
  answer.set("object_id", obj.id);
  answer.set("sha256", obj.raw_sha256);
  answer.set("name", name);
  answer.set("row_count", static_cast<std::int64_t>(obj.row_count));
  answer.set("meta", std::move(obj.meta));
  return answer;
}

// The rows of a list of records; the records are released once written.
object_rows rows_of(json_array records) {
  object_rows rows;
  for (const json_value& record : records) rows.add(record);
  return rows;
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<json_value> ingest_object(const std::string& home, std::string_view raw, const std::string& name,
                                 json_value meta, json_array records, sqlite_db& db, const std::string& project) {
  auto obj = prepare_object(raw, std::move(meta), rows_of(std::move(records)));
  if (!obj) return fail(obj.error());
  return store_prepared(home, raw, name, std::move(*obj), db, project);
}

namespace {

Result<json_value> ingest_active(const std::string& home, std::string_view raw, large_bytes* owned,
                                 const std::string& name, json_value meta, object_rows rows) {
  auto db = open_connection(home);
  if (!db) return fail(db.error());
  auto project = active_project_id(home);
  if (!project) return fail(project.error());
  // Hashing and scanning need no database; only the budget check and the
  // writes hold the write lock, together, so no other writer slips between them.
  auto obj = prepare_object(raw, std::move(meta), std::move(rows));
  if (!obj) return fail(obj.error());
  auto tx = immediate_transaction::begin(*db);
  if (!tx) return fail(tx.error());
  auto answer = store_prepared(home, raw, name, std::move(*obj), *db, *project, owned);
  if (!answer) return answer;
  if (auto c = tx->commit(); !c) return fail(c.error());
  return answer;
}

}  // namespace

Result<json_value> ingest_into_active_project(const std::string& home, std::string_view raw,
                                              const std::string& name, json_value meta, json_array records) {
  return ingest_active(home, raw, nullptr, name, std::move(meta), rows_of(std::move(records)));
}

Result<json_value> ingest_rows_into_active_project(const std::string& home, large_bytes raw, const std::string& name,
                                                   json_value meta, object_rows rows) {
  const std::string_view bytes = raw.view();
  return ingest_active(home, bytes, &raw, name, std::move(meta), std::move(rows));
}

}  // namespace varnoke
