// The stored originals: one file per object in the objects folder, named by
// the object id, written once and never replaced.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace varnoke {

// Stores `raw` under `dir`/`id` unless a file is there; an existing file must
// hash to `raw_sha256` ("stored_original_hash_mismatch" otherwise; it is kept).
// The bytes go to a private temporary file first, are synced and then moved
// into place without replacing, so no partial file ever carries an object id.
Status store_original(const std::string& dir, const std::string& id, std::string_view raw,
                      const std::string& raw_sha256);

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
