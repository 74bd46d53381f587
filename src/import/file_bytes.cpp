#include "import/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/large_buffer.h"

namespace varnoke {
namespace {

std::string os_error_text(int err) { return std::strerror(err); }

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

Result<std::string> read_file_capped(const std::string& path, std::uint64_t max_bytes,
                                     const std::string& too_large_error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  fd_closer closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large_error);

  std::string bytes;
  // One byte of room beyond the cap shows a file that grew past it. The room
  // is not cleared first: read() writes every byte that counts.
  reserve_large(bytes, static_cast<std::size_t>(st.st_size) + 1);
  bytes.resize_and_overwrite(static_cast<std::size_t>(st.st_size) + 1, [](char*, std::size_t n) { return n; });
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

}  // namespace varnoke
