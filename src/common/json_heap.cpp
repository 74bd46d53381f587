// The value heap behind json_value. Documents are built from many small blocks
// (an array of two prices, an object of ten members, a long text) that mostly
// die together; malloc and free per block dominated parsing and importing. So
// small blocks are cut from per-thread chunks of 64 KiB with a bump pointer: a
// chunk counts its live blocks and goes back to malloc when the last one dies,
// whichever thread frees it. Frees on the owning thread of its current chunk
// need no atomic, and once every block of that chunk is free it is reused from
// the start, so a loop of build, write, drop (one record after the other)
// keeps working in the same warm memory.
//
// Under AddressSanitizer every block comes from operator new instead, so the
// sanitizer sees each one on its own.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "common/json_value.h"

namespace varnoke::json_detail {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChunked = false;
#else
constexpr bool kChunked = true;
#endif

constexpr std::size_t kChunkBytes = 64 * 1024;  // also the alignment: a block finds its chunk by masking
constexpr std::size_t kChunkHeaderBytes = 16;
constexpr std::size_t kMaxChunkBlockBytes = 4096;  // larger blocks come from operator new
// A chunk still handing out blocks holds this many extra counts, so that
// frees from other threads never see zero before the owner retires it.
constexpr std::int64_t kOpenBias = std::int64_t{1} << 40;

struct chunk {
  std::atomic<std::int64_t> live;
};
static_assert(sizeof(chunk) <= kChunkHeaderBytes);

struct thread_chunk {
  chunk* current = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::int64_t handed_out = 0;  // blocks of `current` given out and not freed by this thread
  // Frees of blocks of another chunk are counted here and applied together
  // when a block of a different chunk is freed (a tree's blocks lie together).
  chunk* pending = nullptr;
  std::int64_t pending_frees = 0;
};

// Trivially destructible, so it stays usable while other thread-local and static
// objects are destroyed; `t_retirer` hands the chunk back when the thread ends.
constinit thread_local thread_chunk t_chunk;

// Every block is a whole number of 8-byte words, at least one.
inline std::size_t round_up(std::size_t n) { return n == 0 ? 8 : (n + 7) & ~std::size_t{7}; }

inline chunk* chunk_of(const void* p) {
  return reinterpret_cast<chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{kChunkBytes} - 1));
}

char* chunk_start(chunk* c) { return reinterpret_cast<char*>(c) + kChunkHeaderBytes; }

void release_counts(chunk* c, std::int64_t n) {
  if (c->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
    c->~chunk();
    std::free(c);
  }
}

void flush_pending(thread_chunk& t) {
  chunk* c = t.pending;
  if (c == nullptr) return;
  const std::int64_t n = t.pending_frees;
  t.pending = nullptr;
  t.pending_frees = 0;
  release_counts(c, n);
}

void retire(thread_chunk& t) {
  chunk* c = t.current;
  if (c == nullptr) return;
  const std::int64_t unused = kOpenBias - t.handed_out;
  t.current = nullptr;
  t.next = t.end = nullptr;
  t.handed_out = 0;
  release_counts(c, unused);
}

struct chunk_retirer {
  ~chunk_retirer() {
    flush_pending(t_chunk);
    retire(t_chunk);
  }
};
thread_local chunk_retirer t_retirer;

[[gnu::noinline]] void* refill_and_allocate(std::size_t n) {
  thread_chunk& t = t_chunk;
  // Touching the retirer registers its destructor for this thread.
  [[maybe_unused]] volatile chunk_retirer* registered = &t_retirer;
  // A pending count may name the chunk about to be retired: apply it first.
  flush_pending(t);
  retire(t);
  void* raw = std::aligned_alloc(kChunkBytes, kChunkBytes);
  if (raw == nullptr) throw std::bad_alloc();
  chunk* c = ::new (raw) chunk{};
  c->live.store(kOpenBias, std::memory_order_relaxed);
  t.current = c;
  t.next = chunk_start(c) + n;
  t.end = reinterpret_cast<char*>(c) + kChunkBytes;
  t.handed_out = 1;
  return chunk_start(c);
}

}  // namespace

void* heap_allocate(std::size_t bytes) {
  const std::size_t n = round_up(bytes);
  if (!kChunked || n > kMaxChunkBlockBytes) return ::operator new(n);
  thread_chunk& t = t_chunk;
  if (static_cast<std::size_t>(t.end - t.next) < n) return refill_and_allocate(n);
  char* p = t.next;
  t.next = p + n;
  ++t.handed_out;
  return p;
}

void heap_deallocate(void* p, std::size_t bytes) noexcept {
  const std::size_t n = round_up(bytes);
  if (!kChunked || n > kMaxChunkBlockBytes) {
    ::operator delete(p, n);
    return;
  }
  chunk* c = chunk_of(p);
  thread_chunk& t = t_chunk;
  if (c != t.current) {
    if (c != t.pending) {
      flush_pending(t);
      t.pending = c;
    }
    ++t.pending_frees;
    return;
  }
  --t.handed_out;
  // Blocks freed by other threads are the ones the bias lost.
  const std::int64_t freed_elsewhere = kOpenBias - c->live.load(std::memory_order_acquire);
  if (t.handed_out == freed_elsewhere) {
    // Nothing of this chunk is alive any more, so no other thread can touch it: start over.
    c->live.store(kOpenBias, std::memory_order_relaxed);
    t.handed_out = 0;
    t.next = chunk_start(c);
  } else if (static_cast<char*>(p) + n == t.next) {
    t.next = static_cast<char*>(p);  // the newest block: its room is reused at once
  }
}

char* heap_copy(std::string_view text) {
  char* p = static_cast<char*>(heap_allocate(text.size()));
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p;
}

}  // namespace varnoke::json_detail
