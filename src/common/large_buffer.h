// Room for large texts (a whole imported file, a rows text) that are written
// once from start to end. Callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace varnoke {

// Reserves room for `bytes` in `text` and asks the kernel to back the room with
// huge pages where it can: the first touch of fresh memory, page by page, is a
// large part of the cost of filling tens of MiB. Only advice: without
// transparent huge pages nothing changes.
void reserve_large(std::string& text, std::size_t bytes);

}  // namespace varnoke
