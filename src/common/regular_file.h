// Opening a file for reading that must be a regular file, without ever waiting
// on whatever else may stand at its name: a FIFO without a writer or a device
// would hold a blocking open. Callable from any thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace varnoke {

enum class regular_open_status {
  opened,       // `fd` reads the file with blocking reads; `st` is its fstat
  absent,       // nothing can be looked up at the name; `error` is open's errno
  not_regular,  // a FIFO, a device, a folder or a socket; `st` says which
  failed,       // the name is there but opening it failed; `error` says why
};

struct regular_open {
  regular_open_status status = regular_open_status::failed;
  int fd = -1;  // the caller closes it; -1 unless opened
  int error = 0;
  struct stat st {};
};

// Opens `path` with O_NONBLOCK, keeps the descriptor only when fstat shows a
// regular file, and then clears O_NONBLOCK.
regular_open open_regular_file(const std::string& path);

}  // namespace varnoke
