// The stored originals: one file per object in the objects folder, named by
// the object id, written once and never replaced, and read without ever
// waiting on whatever else may stand at that name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace varnoke {

// Stores `raw` under `dir`/`id` unless a file is there; an existing file must
// hash to `raw_sha256` ("stored_original_hash_mismatch" otherwise, also when
// the name holds no regular file; it is kept).
// The bytes go to a private temporary file first, are synced and then moved
// into place without replacing, so no partial file ever carries an object id.
Status store_original(const std::string& dir, const std::string& id, std::string_view raw,
                      const std::string& raw_sha256);

// How a read of a stored original ended. Whatever stands at an original's
// name and is not a regular file (a FIFO, a device, a folder) counts as
// missing, and no open waits for it: the file is opened with O_NONBLOCK, kept
// only when fstat shows a regular file, and read with blocking reads after.
enum class original_verdict {
  read,        // `bytes` holds the content
  missing,     // nothing there that can be looked up, or not a regular file
  too_large,   // more bytes than the cap
  unreadable,  // there, but opening or reading it failed
};

struct original_read {
  original_verdict verdict = original_verdict::read;
  std::string bytes;
  // The errno value when missing or unreadable; ENOENT for what is not a
  // regular file, so it reads like a file that is not there.
  int error = 0;
};

// The whole original at `path`; too_large when it holds more than `max_bytes`.
original_read read_stored_original(const std::string& path, std::uint64_t max_bytes);
// At most `limit` bytes from the start of the original at `path`.
original_read read_original_prefix(const std::string& path, std::size_t limit);
// The whole original at `path` as a result: `too_large_code` past `max_bytes`,
// the system's text when it is missing (or no regular file) or unreadable.
Result<std::string> read_stored_original_or_fail(const std::string& path, std::uint64_t max_bytes,
                                                 std::string_view too_large_code);

// True for the names store_original gives its temporary files: ".partial-"
// and a lowercase hyphenated UUID. No stored original is named so.
bool is_partial_original_name(std::string_view name);

// Provider downloads are staged in the workspace home under this prefix, a
// lowercase hyphenated UUID, "." and the format (csv, json, jsonl, parquet).
inline constexpr std::string_view kProviderStagingPrefix = "provider-staging-";
// True for exactly those names.
bool is_provider_staging_name(std::string_view name);

// The operating system's text for an errno value.
std::string os_error_text(int err);

// Writes all of `bytes` to the descriptor (retrying short writes and EINTR).
Status write_all(int fd, std::string_view bytes);
// Flushes a folder's entries (a file just renamed into it) to disk; best effort.
void sync_dir(const std::string& dir);

}  // namespace varnoke
