#include "common/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace varnoke {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// A block begins with one page holding its mapped length, so the caller's
// part starts on a page.
constexpr std::size_t kBlockHeaderBytes = 4096;

// Advises the whole huge pages inside [begin, begin + bytes).
void advise_huge_pages(const void* begin, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

struct kept_block {
  std::mutex mutex;
  char* mapping = nullptr;
  std::size_t length = 0;
};

kept_block& kept() {
  static kept_block k;
  return k;
}

std::size_t mapped_length(const char* mapping) {
  std::size_t n;
  std::memcpy(&n, mapping, sizeof n);
  return n;
}

}  // namespace

void reserve_large(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  if (text.capacity() >= 2 * kHugePageBytes) advise_huge_pages(text.data(), text.capacity());
}

void* allocate_large(std::size_t bytes) {
  const std::size_t length = (bytes + kBlockHeaderBytes + 4095) & ~std::size_t{4095};
  {
    kept_block& k = kept();
    std::lock_guard lock(k.mutex);
    // The kept block serves a request that uses at least half of it.
    if (k.mapping != nullptr && k.length >= length && k.length / 2 <= length) {
      char* mapping = std::exchange(k.mapping, nullptr);
      return mapping + kBlockHeaderBytes;
    }
  }
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  advise_huge_pages(mapping, length);
  std::memcpy(mapping, &length, sizeof length);
  return static_cast<char*>(mapping) + kBlockHeaderBytes;
}

void free_large(void* block) noexcept {
  if (block == nullptr) return;
  char* mapping = static_cast<char*>(block) - kBlockHeaderBytes;
  const std::size_t length = mapped_length(mapping);
  // The kernel may take the pages back at any time; until it does, they are reused as they are.
  ::madvise(mapping + kBlockHeaderBytes, length - kBlockHeaderBytes, MADV_FREE);
  kept_block& k = kept();
  char* dropped = mapping;
  std::size_t dropped_length = length;
  {
    std::lock_guard lock(k.mutex);
    std::swap(k.mapping, dropped);
    std::swap(k.length, dropped_length);
  }
  if (dropped != nullptr) ::munmap(dropped, dropped_length);
}

large_bytes::large_bytes(std::size_t capacity) {
  data_ = static_cast<char*>(allocate_large(capacity));
  if (data_ == nullptr) throw std::bad_alloc();
  capacity_ = capacity;
}

large_bytes::large_bytes(large_bytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}

large_bytes& large_bytes::operator=(large_bytes&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

void large_bytes::release() noexcept {
  free_large(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace varnoke
