// Reading an import file: its size from the file system's record, then its bytes
// in one capped read. Failures are the operating system's error texts. Only a
// regular file is read, and no open waits: a FIFO or a device answers "Invalid
// argument", a folder "Is a directory".
#pragma once

#include <cstdint>
#include <string>

#include "common/large_buffer.h"
#include "common/result.h"

namespace varnoke {

Result<std::uint64_t> file_size_of(const std::string& path);

// The whole file; `too_large_error` when it holds more than `max_bytes`
// (it may have grown since its size was read).
Result<std::string> read_file_capped(const std::string& path, std::uint64_t max_bytes,
                                     const std::string& too_large_error);
// The same in a block of its own, which its holder can give back as soon as it
// has stored the bytes (see allocate_large).
Result<large_bytes> read_file_large(const std::string& path, std::uint64_t max_bytes,
                                    const std::string& too_large_error);

}  // namespace varnoke
