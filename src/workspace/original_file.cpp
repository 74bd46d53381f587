#include "workspace/original_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/large_buffer.h"
#include "common/regular_file.h"
#include "common/sha256.h"
#include "common/text_util.h"

namespace varnoke {

namespace {

constexpr std::size_t kHashChunkBytes = 1 << 20;
constexpr mode_t kPrivateFileMode = 0600;
constexpr std::string_view kPartialPrefix = ".partial-";
constexpr std::size_t kUuidChars = 36;
// Originals of at least this size are written past the page cache, in blocks of this size.
constexpr std::size_t kMinDirectBytes = std::size_t{1} << 20;
constexpr std::size_t kDirectBlockBytes = 4096;

// Opens the original at `path` for reading: the descriptor of a regular file,
// or -1 with the verdict and errno in `out`. What is no regular file reads
// like a file that is not there.
int open_regular(const std::string& path, original_read& out, struct stat& st) {
  const regular_open file = open_regular_file(path);
  st = file.st;
  switch (file.status) {
    case regular_open_status::opened:
      return file.fd;
    case regular_open_status::absent:
      out.verdict = original_verdict::missing;
      out.error = file.error;
      break;
    case regular_open_status::not_regular:
      out.verdict = original_verdict::missing;
      out.error = ENOENT;
      break;
    case regular_open_status::failed:
      out.verdict = original_verdict::unreadable;
      out.error = file.error;
      break;
  }
  return -1;
}

// Room for `n` bytes, the first ones kept. The rest is not cleared first:
// read() writes every byte that counts.
void make_room(std::string& bytes, std::uint64_t n) {
  reserve_large(bytes, static_cast<std::size_t>(n));
  bytes.resize_and_overwrite(static_cast<std::size_t>(n), [](char*, std::size_t k) { return k; });
}

// Reads from `fd` into `out.bytes` until the end or `limit` bytes, starting
// with room for `expected` bytes (the size fstat gave).
void read_up_to(int fd, original_read& out, std::uint64_t expected, std::uint64_t limit) {
  std::string& bytes = out.bytes;
  make_room(bytes, std::min(expected, limit));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= limit) break;
      make_room(bytes, std::min<std::uint64_t>(limit, used * 2 + 4096));
    }
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      out.verdict = original_verdict::unreadable;
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(out.verdict == original_verdict::read ? used : 0);
}

// The SHA-256 of an original, read in chunks. A name that holds no regular
// file cannot hold these bytes.
Result<std::string> hash_file(const std::string& path) {
  original_read probe;
  struct stat st {};
  const int fd = open_regular(path, probe, st);
  if (fd < 0) {
    if (probe.verdict == original_verdict::missing) return fail("stored_original_hash_mismatch");
    return fail(os_error_text(probe.error));
  }
  sha256_stream hash;
  std::vector<char> buf(kHashChunkBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hash.finish_hex();
}

Status verify_existing(const std::string& path, const std::string& raw_sha256) {
  auto digest = hash_file(path);
  if (!digest) return fail(digest.error());
  if (*digest != raw_sha256) return fail("stored_original_hash_mismatch");
  return {};
}

// Writes the whole-block part of a large original straight to the disk when
// the bytes lie on page boundaries and the file system allows it: the bytes then
// go out without a copy through the page cache. Answers how many were written;
// the file is back to buffered writes afterwards. Any refusal leaves the rest
// to the ordinary writes.
std::size_t write_direct(int fd, std::string_view bytes) {
  const std::size_t whole = bytes.size() / kDirectBlockBytes * kDirectBlockBytes;
  if (whole < kMinDirectBytes || reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectBlockBytes != 0) return 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
  std::size_t done = 0;
  while (done < whole) {
    const ssize_t n = ::write(fd, bytes.data() + done, whole - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<std::size_t>(n) % kDirectBlockBytes != 0) {
      if (n > 0) done += static_cast<std::size_t>(n);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Were this to fail, the tail's write would fail too: an error, never a short file.
  (void)::fcntl(fd, F_SETFL, flags);
  return done;
}

Status write_all_synced(int fd, std::string_view bytes) {
  bytes.remove_prefix(write_direct(fd, bytes));
  if (auto s = write_all(fd, bytes); !s) return s;
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// Moves tmp to path unless path exists: 1 moved, 0 path existed, -1 error (errno).
int move_no_replace(const std::string& tmp, const std::string& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: a hard link never replaces either.
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return 1;
  }
  return errno == EEXIST ? 0 : -1;
}

// A UUID as uuid_v4 writes it: 36 characters, lowercase hexadecimal digits
// with hyphens at 8, 13, 18 and 23.
bool is_lower_uuid(std::string_view uuid) {
  if (uuid.size() != kUuidChars) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-'
                                                              : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

original_read read_stored_original(const std::string& path, std::uint64_t max_bytes) {
  original_read out;
  struct stat st {};
  const int fd = open_regular(path, out, st);
  if (fd < 0) return out;
  // One byte past the cap shows a file that is, or has grown, too large.
  read_up_to(fd, out, static_cast<std::uint64_t>(st.st_size) + 1, max_bytes + 1);
  ::close(fd);
  if (out.verdict == original_verdict::read && out.bytes.size() > max_bytes) {
    out.verdict = original_verdict::too_large;
    std::string().swap(out.bytes);
  }
  return out;
}

original_read read_original_prefix(const std::string& path, std::size_t limit) {
  original_read out;
  struct stat st {};
  const int fd = open_regular(path, out, st);
  if (fd < 0) return out;
  read_up_to(fd, out, static_cast<std::uint64_t>(st.st_size), limit);
  ::close(fd);
  return out;
}

Result<std::string> read_stored_original_or_fail(const std::string& path, std::uint64_t max_bytes,
                                                 std::string_view too_large_code) {
  original_read original = read_stored_original(path, max_bytes);
  switch (original.verdict) {
    case original_verdict::read:
      return std::move(original.bytes);
    case original_verdict::too_large:
      return fail(std::string(too_large_code));
    case original_verdict::missing:
    case original_verdict::unreadable:
      break;
  }
  return fail(std::strerror(original.error));
}

bool is_partial_original_name(std::string_view name) {
  return name.starts_with(kPartialPrefix) && is_lower_uuid(name.substr(kPartialPrefix.size()));
}

bool is_provider_staging_name(std::string_view name) {
  if (!name.starts_with(kProviderStagingPrefix)) return false;
  name.remove_prefix(kProviderStagingPrefix.size());
  if (name.size() <= kUuidChars || name[kUuidChars] != '.' || !is_lower_uuid(name.substr(0, kUuidChars))) return false;
  const std::string_view format = name.substr(kUuidChars + 1);
  return format == "csv" || format == "json" || format == "jsonl" || format == "parquet";
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void sync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Status store_original(const std::string& dir, const std::string& id, std::string_view raw,
                      const std::string& raw_sha256) {
  const std::string path = dir + "/" + id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return verify_existing(path, raw_sha256);

  const std::string tmp = dir + "/" + std::string(kPartialPrefix) + uuid_v4();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all_synced(fd, raw);
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  const int moved = move_no_replace(tmp, path);
  if (moved != 1) {
    const int err = errno;
    ::unlink(tmp.c_str());
    // Another writer stored the same id first: its file must hold the same bytes.
    if (moved == 0) return verify_existing(path, raw_sha256);
    return fail(os_error_text(err));
  }
  sync_dir(dir);
  return {};
}

}  // namespace varnoke
