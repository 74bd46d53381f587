#include "common/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace varnoke {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

void reserve_large(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  if (text.capacity() < 2 * kHugePageBytes) return;
  // Only whole huge pages inside the room can be advised.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (begin + text.capacity()) & ~(kHugePageBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace varnoke
