/*
 * Keeps per-object figures in memory and lets SQL statements read and fill them. A query calls
 * varnoke_kept first and, on NULL, passes the value it computed through varnoke_keep, which
 * answers that value and may store it for the next query. One mutex guards both maps and the
 * generation counter, since callbacks on several connections can share a cache. The generation has
 * to be noted before the read begins, because forget() and forget_all() raise it and a late keep
 * is then dropped. start() publishes a cache under its home path, of() finds it, and attach() must
 * run on a connection before its SQL names the functions.
 */
#include "workspace/object_cache.h"

#include <sqlite3.h>

namespace varnoke {

namespace {

constexpr int kKeptArgs = 4;  // figure, sha, bytes, meta
constexpr int kKeepArgs = 6;  // figure, generation, sha, bytes, meta, value

// The caches of the open workspaces, by home path; each handle's lock owns its cache.
struct cache_registry {
  std::mutex mu;
  // Weak, so that the registry never prolongs a cache's life: once the last owner lets go, of()
  // finds an expired entry.
  std::unordered_map<std::string, std::weak_ptr<object_cache>> by_home;
};

cache_registry& registry() {
  static cache_registry r;
  return r;
}

// The view borrows SQLite's memory and must not outlive the callback. The text is asked for before
// its byte count, because fetching it may convert the value and change that count.
std::string_view value_text(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text == nullptr ? std::string_view() : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

bool figure_is_text(int figure) { return figure == object_cache::kCreatedAt; }

}  // namespace

// The columns a figure is kept with, as the SQL function received them.
struct object_cache::key {
  std::string_view sha;
  std::int64_t bytes = 0;
  std::string_view meta;

  // False for values that no ingest writes (a NULL id, bytes that are not an
  // integer): such rows are never looked up nor kept, only read.
  bool read(sqlite3_value** argv) {
    // Types are tested before any value is fetched, since fetching text from a non-text value
    // would convert it.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_INTEGER ||
        sqlite3_value_type(argv[2]) != SQLITE_TEXT) {
      return false;
    }
    sha = value_text(argv[0]);
    bytes = sqlite3_value_int64(argv[1]);
    meta = value_text(argv[2]);
    return true;
  }
};

std::shared_ptr<object_cache> object_cache::start(const std::string& home) {
  auto cache = std::make_shared<object_cache>();
  cache_registry& r = registry();
  std::lock_guard lock(r.mu);
  // Replaces an entry left under the same path, so later of() calls get the new cache while
  // holders of the old one keep theirs.
  r.by_home[home] = cache;
  return cache;
}

std::shared_ptr<object_cache> object_cache::of(const std::string& home) {
  cache_registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    auto it = r.by_home.find(home);
    if (it != r.by_home.end()) {
      if (auto cache = it->second.lock()) return cache;
      // The owner is gone, so the stale entry is dropped here.
      r.by_home.erase(it);
    }
  }
  return std::make_shared<object_cache>();
}

std::int64_t object_cache::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void object_cache::keep_stored(std::int64_t seen, stored_row row) {
  std::lock_guard lock(mu_);
  // With seen 4 and one forget() since, generation_ is 5 and the row is dropped, as it may already
  // have been changed or deleted.
  if (seen != generation_) return;
  entries_[std::move(row.id)] = entry{row.bytes, std::move(row.meta), std::move(row.created_at), row.row_count,
                                      row.rows_chars};
}

void object_cache::forget(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) entries_.erase(it);
  // Raised even when nothing was kept for the id: a reader may have read the old row and not yet
  // handed its figure over.
  ++generation_;
}

void object_cache::forget_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
  ++generation_;
}

std::int64_t object_cache::sqlite_length(std::string_view text) {
  // As SQLite counts: every byte up to the first NUL, except the continuation
  // bytes that follow a lead byte of 0xC0 or above.
  std::int64_t chars = 0;
  std::size_t i = 0;
  // "cut" followed by E6 97 counts 4, the unfinished character being one. A stray 80 before "lead"
  // counts by itself, giving 5.
  while (i < text.size() && text[i] != '\0') {
    const auto c = static_cast<unsigned char>(text[i++]);
    ++chars;
    if (c >= 0xC0) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return chars;
}

void object_cache::kept_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The user data is the heap-allocated shared_ptr made in attach(), hence the two dereferences.
  auto& self = **static_cast<std::shared_ptr<object_cache>*>(sqlite3_user_data(ctx));
  const int figure = sqlite3_value_int(argv[0]);
  key k;
  if (!k.read(argv + 1)) return sqlite3_result_null(ctx);
  std::lock_guard lock(self.mu_);
  auto it = self.entries_.find(k.sha);
  // A mismatch only answers NULL; the outdated entry stays until keep_function resets it or it is
  // forgotten.
  if (it == self.entries_.end() || it->second.bytes != k.bytes || it->second.meta != k.meta) {
    return sqlite3_result_null(ctx);
  }
  const entry& e = it->second;
  switch (figure) {
    case kCreatedAt:
      if (!e.created_at) return sqlite3_result_null(ctx);
      // SQLITE_TRANSIENT makes SQLite copy the text, as another thread may change the entry once
      // the lock is released.
      return sqlite3_result_text64(ctx, e.created_at->data(), e.created_at->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case kRowCount:
      if (!e.row_count) return sqlite3_result_null(ctx);
      return sqlite3_result_int64(ctx, *e.row_count);
    case kRowsChars:
      if (!e.rows_chars) return sqlite3_result_null(ctx);
      return sqlite3_result_int64(ctx, *e.rows_chars);
    default:
      return sqlite3_result_null(ctx);
  }
}

void object_cache::keep_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Set first, so that each early return below still answers the computed value and only the
  // keeping is skipped.
  sqlite3_result_value(ctx, argv[5]);
  auto& self = **static_cast<std::shared_ptr<object_cache>*>(sqlite3_user_data(ctx));
  const int figure = sqlite3_value_int(argv[0]);
  // A NULL generation is not an integer, so it ends here.
  if (figure < kCreatedAt || figure > kRowsChars || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) return;
  const int value_type = sqlite3_value_type(argv[5]);
  if (value_type != (figure_is_text(figure) ? SQLITE_TEXT : SQLITE_INTEGER)) return;
  key k;
  if (!k.read(argv + 2)) return;
  const std::int64_t seen = sqlite3_value_int64(argv[1]);

  std::lock_guard lock(self.mu_);
  if (seen != self.generation_) return;
  auto it = self.entries_.find(k.sha);
  if (it == self.entries_.end()) it = self.entries_.emplace(std::string(k.sha), entry{}).first;
  entry& e = it->second;
  // A new entry has bytes 0 and empty meta, so it usually takes this path too. For an old one, all
  // three figures go together: if bytes went from 1 to 2, a row count kept for 1 must not survive
  // beside a length kept for 2.
  if (e.bytes != k.bytes || e.meta != k.meta) e = entry{k.bytes, std::string(k.meta), {}, {}, {}};
  switch (figure) {
    case kCreatedAt: e.created_at = std::string(value_text(argv[5])); break;
    case kRowCount: e.row_count = sqlite3_value_int64(argv[5]); break;
    // Only kRowsChars can reach this, given the range check above.
    default: e.rows_chars = sqlite3_value_int64(argv[5]); break;
  }
}

void object_cache::task_kept_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto& self = **static_cast<std::shared_ptr<object_cache>*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  std::lock_guard lock(self.mu_);
  auto it = self.task_times_.find(value_text(argv[0]));
  if (it == self.task_times_.end()) return sqlite3_result_null(ctx);
  sqlite3_result_text64(ctx, it->second.data(), it->second.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void object_cache::task_keep_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, argv[1]);
  auto& self = **static_cast<std::shared_ptr<object_cache>*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) return;
  std::lock_guard lock(self.mu_);
  // emplace leaves an already kept time as it is.
  self.task_times_.emplace(std::string(value_text(argv[0])), std::string(value_text(argv[1])));
}

Status object_cache::attach(sqlite_db& db) {
  using callback = void (*)(sqlite3_context*, int, sqlite3_value**);
  struct function {
    const char* name;
    int args;
    callback call;
  };
  const function functions[] = {{"varnoke_kept", kKeptArgs, kept_function},
                                {"varnoke_keep", kKeepArgs, keep_function},
                                {"varnoke_task_kept", 1, task_kept_function},
                                {"varnoke_task_keep", 2, task_keep_function}};
  for (const function& f : functions) {
    // Each registration owns one reference to the cache, released when the
    // connection closes or the function is registered again.
    auto* owner = new std::shared_ptr<object_cache>(shared_from_this());
    const int rc = sqlite3_create_function_v2(
        db.raw(), f.name, f.args, SQLITE_UTF8 | SQLITE_DIRECTONLY, owner, f.call, nullptr, nullptr,
        [](void* p) { delete static_cast<std::shared_ptr<object_cache>*>(p); });
    // SQLite runs the destructor callback on failure as well, so owner must not be deleted here.
    if (rc != SQLITE_OK) return fail(db.error_text());
  }
  return {};
}

}  // namespace varnoke
