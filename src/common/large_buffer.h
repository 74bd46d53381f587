// Memory for large blocks (a whole imported file, a rows text, the database's
// record of a large row) that are written once from start to end. Callable
// from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnoke {

// Reserves room for `bytes` in `text` and asks the kernel to back the room with
// huge pages where it can: the first touch of fresh memory, page by page, is a
// large part of the cost of filling tens of MiB. Only advice: without
// transparent huge pages nothing changes.
void reserve_large(std::string& text, std::size_t bytes);

// A block of at least `bytes`, mapped on its own and advised for huge pages in
// the same way; null when the system has no memory for it. The block freed
// last is kept (its pages left for the kernel to take back when it needs them)
// and handed out again for a request it fits, so a large block that follows
// another, such as the database's copy of a rows text after the imported file,
// finds its pages already in place.
void* allocate_large(std::size_t bytes);
void free_large(void* block) noexcept;

// Bytes in a block from allocate_large: room fixed when made, a size within it.
class large_bytes {
 public:
  large_bytes() noexcept = default;
  // Room for `capacity` bytes, none used; throws std::bad_alloc without memory.
  explicit large_bytes(std::size_t capacity);
  large_bytes(large_bytes&& o) noexcept;
  large_bytes& operator=(large_bytes&& o) noexcept;
  ~large_bytes() { release(); }

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // At most the capacity; new bytes are left as they are.
  void resize(std::size_t n) noexcept { size_ = n < capacity_ ? n : capacity_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  // Frees the block; empty afterwards.
  void release() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace varnoke
