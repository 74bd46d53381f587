// Object ingest: budgets, sensitivity mark, stamped meta, content id, the
// stored original and the rows.
#include "workspace/object_store.h"

#include <algorithm>

#include "common/large_buffer.h"
#include "common/sha256.h"
#include "common/time_text.h"
#include "workspace/key_rules.h"
#include "workspace/object_cache.h"
#include "workspace/original_file.h"
#include "workspace/store_internal.h"
#include "workspace/workspace.h"

namespace varnoke {

namespace {

// SUM(bytes+length(rows)) over every object, with each rows text's length
// taken from the object cache where it holds it (coalesce evaluates
// length(rows) only when it does not). ?1 is the cache generation noted before
// the read, or NULL when what is read must not be kept.
constexpr const char* kStoreTotalSql =
    "SELECT COALESCE(SUM(bytes+coalesce(varnoke_kept(2,sha,bytes,meta),"
    "varnoke_keep(2,?1,sha,bytes,meta,length(rows)))),0) FROM objects";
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
// True when the row was upgraded.
Result<bool> upgrade_reference_row(sqlite_db& db, const prepared_object& obj, std::int64_t raw_bytes,
                                   const std::string& meta_text, object_cache& cache) {
  auto head = db.prepare(kStoredHeadSql);
  if (!head) return fail(head.error());
  if (auto b = head->bind_text(1, obj.id); !b) return fail(b.error());
  auto row = head->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto bytes = head->column_int64(0);
  auto stored_meta = head->column_text(1);
  if (!bytes || !stored_meta || *bytes != 0) return false;
  auto parsed = parse_json(*stored_meta);
  if (!parsed || !(*parsed)["reference_only"].is_true()) return false;
  head = sqlite_stmt();

  // The row's kept figures no longer hold, also for the rest of this transaction.
  cache.forget(obj.id);
  auto up = db.prepare(kUpgradeReferenceSql);
  if (!up) return fail(up.error());
  if (auto b = up->bind_int64(1, raw_bytes); !b) return fail(b.error());
  if (auto b = up->bind_text(2, meta_text); !b) return fail(b.error());
  if (auto b = up->bind_text_unowned(3, obj.rows_text); !b) return fail(b.error());
  if (auto b = up->bind_text(4, obj.id); !b) return fail(b.error());
  if (auto r = up->run(); !r) return fail(r.error());
  return true;
}

// What an ingest did to the objects table, for the object cache after the commit.
struct stored_object {
  std::string id;
  json_value answer;
  enum class change { none, inserted, upgraded } row = change::none;
  object_cache::stored_row inserted;  // when the row was inserted
};

Result<std::int64_t> store_total(sqlite_db& db, object_cache& cache, std::optional<std::int64_t> seen) {
  if (auto s = cache.attach(db); !s) return fail(s.error());
  auto stmt = db.prepare(kStoreTotalSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = seen ? stmt->bind_int64(1, *seen) : stmt->bind_null(1); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRowsText));
  return stmt->column_int64(0);
}

// `seen` is the cache generation noted before the caller's transaction began,
// when nothing of this transaction was written yet; otherwise none, and the
// budget query keeps nothing it reads. `owned`, when given, holds the original
// and is given back once the original is stored, before the database copies the rows.
Result<stored_object> store_prepared(const std::string& home, std::string_view raw, const std::string& name,
                                     prepared_object obj, sqlite_db& db, const std::string& project,
                                     object_cache& cache, std::optional<std::int64_t> seen,
                                     large_bytes* owned = nullptr) {
  auto total = store_total(db, cache, seen);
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

  stored_object out;
  out.id = obj.id;
  std::string meta_text = to_compact_json(obj.meta);
  std::string created_at = now_rfc3339();
  {
    auto ins = db.prepare(kInsertObjectSql);
    if (!ins) return fail(ins.error());
    if (auto b = ins->bind_text(1, obj.id); !b) return fail(b.error());
    if (auto b = ins->bind_text(2, name); !b) return fail(b.error());
    if (auto b = ins->bind_int64(3, static_cast<std::int64_t>(raw_size)); !b) return fail(b.error());
    if (auto b = ins->bind_text(4, meta_text); !b) return fail(b.error());
    if (auto b = ins->bind_text_unowned(5, obj.rows_text); !b) return fail(b.error());
    if (auto b = ins->bind_text(6, created_at); !b) return fail(b.error());
    if (auto r = ins->run(); !r) return fail(r.error());
  }
  if (db.changes() != 0) {
    out.row = stored_object::change::inserted;
    out.inserted = {obj.id,      static_cast<std::int64_t>(raw_size),
                    meta_text,   std::move(created_at),
                    static_cast<std::int64_t>(obj.row_count), object_cache::sqlite_length(obj.rows_text)};
  } else {
    auto upgraded = upgrade_reference_row(db, obj, static_cast<std::int64_t>(raw_size), meta_text, cache);
    if (!upgraded) return fail(upgraded.error());
    if (*upgraded) out.row = stored_object::change::upgraded;
  }
  {
    auto link = db.prepare(kInsertLinkSql);
    if (!link) return fail(link.error());
    if (auto b = link->bind_text(1, project); !b) return fail(b.error());
    if (auto b = link->bind_text(2, obj.id); !b) return fail(b.error());
    if (auto r = link->run(); !r) return fail(r.error());
  }

  json_value& answer = out.answer;
  answer = json_value::object();
  answer.set("object_id", obj.id);
  answer.set("sha256", obj.raw_sha256);
  answer.set("name", name);
  answer.set("row_count", static_cast<std::int64_t>(obj.row_count));
  answer.set("meta", std::move(obj.meta));
  return out;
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
  // The caller owns the transaction and tells the object cache after its end.
  auto cache = object_cache::of(home);
  auto stored = store_prepared(home, raw, name, std::move(*obj), db, project, *cache, std::nullopt);
  if (!stored) return fail(stored.error());
  return std::move(stored->answer);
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
  auto cache = object_cache::of(home);
  const std::int64_t seen = cache->generation();
  auto tx = immediate_transaction::begin(*db);
  if (!tx) return fail(tx.error());
  auto stored = store_prepared(home, raw, name, std::move(*obj), *db, *project, *cache, seen, owned);
  if (!stored) return fail(stored.error());
  const auto committed = tx->commit();
  // The cache learns of the row only once it is committed; a row that may
  // have changed is forgotten whatever the commit answered.
  if (stored->row == stored_object::change::inserted && committed) {
    cache->keep_stored(seen, std::move(stored->inserted));
  } else if (stored->row != stored_object::change::none) {
    cache->forget(stored->id);
  }
  if (!committed) return fail(committed.error());
  return std::move(stored->answer);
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
