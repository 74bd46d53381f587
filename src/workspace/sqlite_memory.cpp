/*
 * Supplies SQLite with an allocator that keeps each block's requested size in a header in front of
 * it. That size answers SQLite's own query and tells memory_free and memory_realloc whether the
 * block came from malloc or from allocate_large, so it has to be written before a block is handed
 * out.
 */
#include "workspace/sqlite_memory.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "common/large_buffer.h"

namespace varnoke {
namespace {

// Every block starts with its size (SQLite asks for it back), padded so the
// caller's part stays 16-byte aligned.
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;

char* header_of(void* p) { return static_cast<char*>(p) - kHeaderBytes; }

std::size_t size_of(void* p) {
  std::size_t n;
  std::memcpy(&n, header_of(p), sizeof n);
  return n;
}

bool is_large(std::size_t n) { return n >= kLargeBlockBytes; }

void* memory_malloc(int bytes) {
  const auto n = static_cast<std::size_t>(bytes);
  void* raw = is_large(n) ? allocate_large(n + kHeaderBytes) : std::malloc(n + kHeaderBytes);
  char* block = static_cast<char*>(raw);
  if (block == nullptr) return nullptr;
  std::memcpy(block, &n, sizeof n);
  return block + kHeaderBytes;
}

void memory_free(void* p) {
  if (p == nullptr) return;
  const std::size_t n = size_of(p);
  if (is_large(n)) {
    free_large(header_of(p));
  } else {
    std::free(header_of(p));
  }
}

void* memory_realloc(void* p, int bytes) {
  const auto n = static_cast<std::size_t>(bytes);
  const std::size_t old = size_of(p);
  if (!is_large(old) && !is_large(n)) {
    char* block = static_cast<char*>(std::realloc(header_of(p), n + kHeaderBytes));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &n, sizeof n);
    return block + kHeaderBytes;
  }
  // At least one of the two sizes is large here, so the bytes move to a new block. The old one is
  // freed only after the copy and stays valid when no new block is had.
  void* moved = memory_malloc(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, p, old < n ? old : n);
  memory_free(p);
  return moved;
}

int memory_size(void* p) { return static_cast<int>(size_of(p)); }
// Rounds up to a multiple of 8: 13 gives 20 & ~7, which is 16.
int memory_roundup(int bytes) { return (bytes + 7) & ~7; }
int memory_init(void*) { return SQLITE_OK; }
void memory_shutdown(void*) {}

const sqlite3_mem_methods kMemoryMethods = {memory_malloc,  memory_free,   memory_realloc,  memory_size,
                                            memory_roundup, memory_init, memory_shutdown, nullptr};

}  // namespace

void install_sqlite_memory() {
  // The initializer of a function-local static runs once, even when several threads arrive
  // together.
  static const bool installed = sqlite3_config(SQLITE_CONFIG_MALLOC, &kMemoryMethods) == SQLITE_OK;
  (void)installed;
}

}  // namespace varnoke
