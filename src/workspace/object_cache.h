// What the snapshot and the store budget read of each stored object beyond its
// small columns: its storing time, the element count of its rows text and
// that text's length in characters. Reading them means walking the object's
// whole rows text, so they are kept in memory per object id while this
// process holds the workspace lock (the only writer then). Thread-safe.
//
// A kept figure is used only while the row's bytes and meta text are those it
// was kept with; the store's writers call forget() after their commit for every
// row they change or delete. Readers keep what they read only when no forget()
// came after they noted the generation before their read began, so a reader
// with an older view of the database never brings back a forgotten figure.
//
// It also keeps each task's creation time, which the snapshot sorts by and
// which sits after the task's stored result in its row, so that reading it
// walks the whole result. A task's creation time never changes and task ids
// are never used again, so a kept time needs no forgetting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "workspace/sqlite_db.h"

struct sqlite3_context;
struct sqlite3_value;

namespace varnoke {

class object_cache : public std::enable_shared_from_this<object_cache> {
 public:
  // The figures, numbered as the first argument of the SQL functions below.
  enum figure : int { kCreatedAt = 0, kRowCount = 1, kRowsChars = 2 };

  // A row as its ingest stored it.
  struct stored_row {
    std::string id;
    std::int64_t bytes = 0;
    std::string meta;
    std::string created_at;
    std::int64_t row_count = 0;
    std::int64_t rows_chars = 0;
  };

  // A fresh, empty cache for the workspace at `home`; called once the lock is held.
  static std::shared_ptr<object_cache> start(const std::string& home);
  // The cache of the open workspace at `home`, or an empty one that no one else
  // sees when none is open there (then nothing is kept between calls).
  static std::shared_ptr<object_cache> of(const std::string& home);

  // Registers on the connection the SQL functions
  //   varnoke_kept(figure, sha, bytes, meta): the kept figure, or NULL;
  //   varnoke_keep(figure, generation, sha, bytes, meta, value): answers value,
  //     and keeps it when generation (NULL: never) is still current;
  //   varnoke_task_kept(id): the kept creation time of the task, or NULL;
  //   varnoke_task_keep(id, created_at): answers created_at, and keeps it.
  Status attach(sqlite_db& db);

  std::int64_t generation() const;
  // A row this process just committed, kept unless a forget() came after `seen`.
  void keep_stored(std::int64_t seen, stored_row row);
  void forget(std::string_view id);
  void forget_all();

  // What SQLite's length() answers for a text: its characters before any NUL.
  static std::int64_t sqlite_length(std::string_view text);

 private:
  struct entry {
    std::int64_t bytes = 0;
    std::string meta;
    std::optional<std::string> created_at;
    std::optional<std::int64_t> row_count;
    std::optional<std::int64_t> rows_chars;
  };
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct key;

  static void kept_function(sqlite3_context* ctx, int argc, sqlite3_value** argv);
  static void keep_function(sqlite3_context* ctx, int argc, sqlite3_value** argv);
  static void task_kept_function(sqlite3_context* ctx, int argc, sqlite3_value** argv);
  static void task_keep_function(sqlite3_context* ctx, int argc, sqlite3_value** argv);

  mutable std::mutex mu_;
  std::int64_t generation_ = 0;
  std::unordered_map<std::string, entry, text_hash, std::equal_to<>> entries_;
  std::unordered_map<std::string, std::string, text_hash, std::equal_to<>> task_times_;  // by task id
};

}  // namespace varnoke
