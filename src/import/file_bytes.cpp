#include "import/file_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/large_buffer.h"
#include "common/regular_file.h"

namespace varnoke {
namespace {

std::string os_error_text(int err) { return std::strerror(err); }

// The errno of a file that could not be opened for reading. A folder answers
// what reading it would; a FIFO, a device or a socket is never read (a FIFO
// may block, a device may never end) and answers read's error for an object
// unsuitable for reading.
int open_error(const regular_open& file) {
  if (file.status != regular_open_status::not_regular) return file.error;
  return S_ISDIR(file.st.st_mode) ? EISDIR : EINVAL;
}

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::uint64_t> file_size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Room for a file of `size` bytes plus one, within a cap of `max_bytes`.
void make_room(std::string& bytes, std::size_t size, std::uint64_t) {
  // The room is not cleared first: read() writes every byte that counts.
  reserve_large(bytes, size);
  bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}
void make_room(large_bytes& bytes, std::size_t size, std::uint64_t max_bytes) {
  // Room for the cap at once, so the block never moves; untouched room costs nothing.
  bytes = large_bytes(static_cast<std::size_t>(max_bytes) + 1);
  bytes.resize(size);
}

template <class Bytes>
Result<Bytes> read_capped(const std::string& path, std::uint64_t max_bytes, const std::string& too_large_error) {
  const regular_open file = open_regular_file(path);
  if (file.status != regular_open_status::opened) return fail(os_error_text(open_error(file)));
  const int fd = file.fd;
  fd_closer closer{fd};
  if (static_cast<std::uint64_t>(file.st.st_size) > max_bytes) return fail(too_large_error);

  Bytes bytes;
  // One byte of room beyond the cap shows a file that grew past it.
  make_room(bytes, static_cast<std::size_t>(file.st.st_size) + 1, max_bytes);
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      if (used > max_bytes) return fail(too_large_error);
      bytes.resize(std::min<std::uint64_t>(max_bytes + 1, used * 2 + 4096));
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) return fail(too_large_error);
  bytes.resize(used);
  return bytes;
}

}  // namespace

Result<std::string> read_file_capped(const std::string& path, std::uint64_t max_bytes,
                                     const std::string& too_large_error) {
  return read_capped<std::string>(path, max_bytes, too_large_error);
}

Result<large_bytes> read_file_large(const std::string& path, std::uint64_t max_bytes,
                                    const std::string& too_large_error) {
  return read_capped<large_bytes>(path, max_bytes, too_large_error);
}

}  // namespace varnoke
