#include "common/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace varnoke {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Advises the whole huge pages inside [begin, begin + bytes).
void advise_huge_pages(const void* begin, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve_large(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  if (text.capacity() >= 2 * kHugePageBytes) advise_huge_pages(text.data(), text.capacity());
}

void* allocate_large(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  advise_huge_pages(block, bytes);
  return block;
}

void free_large(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, bytes);
}

}  // namespace varnoke
