/*
 * Opens a path for reading and returns the descriptor only for a regular file, testing the opened
 * descriptor so that the file checked is the file handed out.
 */
#include "common/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varnoke {

regular_open open_regular_file(const std::string& path) {
  regular_open out;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block; the flag is cleared below
  // for regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since stat may overwrite errno.
    out.error = errno;
    struct stat probe {};
    out.status = ::stat(path.c_str(), &probe) != 0 ? regular_open_status::absent : regular_open_status::failed;
    return out;
  }
  if (::fstat(fd, &out.st) != 0) {
    out.error = errno;
  } else if (!S_ISREG(out.st.st_mode)) {
    out.status = regular_open_status::not_regular;
  } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    out.error = errno;
  } else {
    out.status = regular_open_status::opened;
    out.fd = fd;
    return out;
  }
  ::close(fd);
  return out;
}

}  // namespace varnoke
