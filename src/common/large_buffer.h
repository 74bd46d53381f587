// Memory for large blocks (a whole imported file, a rows text, the database's
// record of a large row) that are written once from start to end. Callable
// from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace varnoke {

// Reserves room for `bytes` in `text` and asks the kernel to back the room with
// huge pages where it can: the first touch of fresh memory, page by page, is a
// large part of the cost of filling tens of MiB. Only advice: without
// transparent huge pages nothing changes.
void reserve_large(std::string& text, std::size_t bytes);

// A block of `bytes` mapped on its own and advised for huge pages in the same
// way; null when the system has no memory for it. Freed with free_large and the
// same size.
void* allocate_large(std::size_t bytes);
void free_large(void* block, std::size_t bytes) noexcept;

}  // namespace varnoke
