// Object ingest: stores an original with its normalized records as one
// content-addressed object and links it to a project. Callable from any thread;
// each call uses its own connection (or the one it is given).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/large_buffer.h"
#include "common/result.h"
#include "common/sha256.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

// Limits, inclusive.
inline constexpr std::size_t kMaxOriginalBytes = 52428800;
inline constexpr std::size_t kMaxObjectRecords = 100000;
inline constexpr std::size_t kMaxRowsTextBytes = 52428800;
inline constexpr std::int64_t kStoreBudgetBytes = 524288000;

// The rows text of an object made one record at a time, for callers that need
// not keep the records: with their number and whether one of them carries a
// sensitive key, it is all that ingest reads of them. Once the text passes its
// budget it is dropped and only counted, so memory stays bounded.
class object_rows {
 public:
  object_rows();
  object_rows(object_rows&&) noexcept;
  object_rows& operator=(object_rows&&) noexcept;
  ~object_rows();

  // Room for `bytes` of text, so that a large text is never moved while it grows.
  void reserve(std::size_t bytes);
  // Appends the record's compact JSON text and scans its member names.
  void add(const json_value& record);
  std::size_t count() const { return count_; }

 private:
  friend struct object_rows_access;
  void feed_hash();

  std::string text_ = "[";  // the records so far, without the closing "]"
  std::size_t count_ = 0;
  bool sensitive_ = false;
  bool over_budget_ = false;  // a budget is passed: the text is dropped
  sha256_stream hash_;        // fed with text_[0, hashed_)
  std::size_t hashed_ = 0;
};

// Stores the object on the caller's connection (inside the caller's transaction,
// if any) and links it to `project`. Answers {object_id, sha256, name, row_count, meta}.
Result<json_value> ingest_object(const std::string& home, std::string_view raw, const std::string& name,
                                 json_value meta, json_array records, sqlite_db& db, const std::string& project);

// Opens its own connection, reads the active project and ingests into it; the
// budget check and every write run in one immediate transaction.
Result<json_value> ingest_into_active_project(const std::string& home, std::string_view raw,
                                              const std::string& name, json_value meta, json_array records);
// The same for records already written as their rows text, taking over the
// original: it is given back as soon as it is stored, so the database's copy
// of the rows can reuse its memory.
Result<json_value> ingest_rows_into_active_project(const std::string& home, large_bytes raw, const std::string& name,
                                                   json_value meta, object_rows rows);

// 64 characters, each a digit or a letter a to f in either case.
bool is_sha256_hex(std::string_view text);

}  // namespace varnoke
