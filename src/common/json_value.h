// The one JSON document model of the back end. Numbers keep the exact text they
// were read with; objects hold their members in ascending byte order of their
// keys; strings are UTF-8 and may hold NUL. Values are plain data: safe to copy
// and to read from several threads, not to mutate from several at once.
//
// Layout: a value is 16 bytes. Texts of up to 14 bytes (member names up to 15)
// sit inside it; longer texts, arrays and objects live in one block each, taken
// from the thread's value heap (json_heap.cpp): an array is one block of
// its elements, an object one key-sorted block of its members, so lookups are
// binary searches and no tree of nodes is ever built. Like a vector, inserting
// into an array or object may move its elements: it invalidates iterators and
// references into that container.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"

namespace varnoke {

class json_value;
struct json_member;

// `written`: a value held as its compact JSON text (json_value::written).
enum class json_kind : std::uint8_t { null, boolean, number, string, array, object, written };

// A view of a text held by a value (a string, a number's text or a member
// name), valid while that value lives unchanged. Converts to std::string (a copy).
class json_text : public std::string_view {
 public:
  constexpr json_text() noexcept = default;
  constexpr json_text(std::string_view s) noexcept : std::string_view(s) {}
  constexpr json_text(const char* s) noexcept : std::string_view(s) {}
  constexpr json_text(const char* s, std::size_t n) noexcept : std::string_view(s, n) {}
  operator std::string() const { return std::string(data(), size()); }

  friend std::string operator+(const json_text& a, const json_text& b) { return join(a, b); }
  friend std::string operator+(const json_text& a, std::string_view b) { return join(a, b); }
  friend std::string operator+(std::string_view a, const json_text& b) { return join(a, b); }
  friend std::string operator+(const json_text& a, const char* b) { return join(a, b); }
  friend std::string operator+(const char* a, const json_text& b) { return join(a, b); }

 private:
  static std::string join(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a);
    s.append(b);
    return s;
  }
};

// What if_string answers: used like a pointer to the text, null when the value
// is not a string. The text it shows lives in the value.
class json_text_ptr {
 public:
  constexpr json_text_ptr() noexcept = default;
  constexpr json_text_ptr(std::nullptr_t) noexcept {}
  constexpr explicit json_text_ptr(json_text t) noexcept : text_(t), present_(true) {}
  constexpr explicit operator bool() const noexcept { return present_; }
  constexpr json_text operator*() const noexcept { return text_; }
  constexpr const json_text* operator->() const noexcept { return &text_; }
  friend constexpr bool operator==(const json_text_ptr& p, std::nullptr_t) noexcept { return !p.present_; }

 private:
  json_text text_;
  bool present_ = false;
};

namespace json_detail {
// The value heap (json_heap.cpp): blocks of at most a few KiB come from
// per-thread chunks, larger ones from operator new. A block may be freed on
// any thread; `bytes` must be the size it was allocated with.
void* heap_allocate(std::size_t bytes);
void heap_deallocate(void* p, std::size_t bytes) noexcept;
// A copy of the text on the value heap (no terminator).
char* heap_copy(std::string_view text);

// Values are written as two 8-byte words; copying them word by word too (the
// empty asm keeps the compiler from fusing the words into one 16-byte access)
// lets the processor forward a just-stored value instead of stalling on it.
inline std::uint64_t load_word(const void* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  asm("" : "+r"(w));
  return w;
}
inline void copy_words(void* to, const void* from, std::size_t words) noexcept {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint64_t w = load_word(s + 8 * i);
    std::memcpy(d + 8 * i, &w, 8);
  }
}
}  // namespace json_detail

// Byte order of two texts (<0, 0, >0), as unsigned bytes; inline because keys
// are short and compared often.
inline int compare_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* x = a.data();
  const char* y = b.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v) ? -1 : 1;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(x[i]), d = static_cast<unsigned char>(y[i]);
    if (c != d) return c < d ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A member name: up to 15 bytes inside, longer names on the value heap.
class json_key {
 public:
  json_key() noexcept : bytes_{} {}
  json_key(std::string_view s) : bytes_{} { assign(s); }
  json_key(const char* s) : bytes_{} { assign(std::string_view(s)); }
  json_key(const std::string& s) : bytes_{} { assign(std::string_view(s)); }
  json_key(const json_key& o) : bytes_{} { assign(o.view()); }
  json_key(json_key&& o) noexcept : bytes_{} {
    json_detail::copy_words(bytes_, o.bytes_, 2);
    o.clear_bytes();
  }
  json_key& operator=(const json_key& o) {
    if (this != &o) {
      json_key copy(o);
      swap(copy);
    }
    return *this;
  }
  json_key& operator=(json_key&& o) noexcept {
    if (this != &o) {
      release();
      json_detail::copy_words(bytes_, o.bytes_, 2);
      o.clear_bytes();
    }
    return *this;
  }
  ~json_key() { release(); }
  void swap(json_key& o) noexcept {
    unsigned char t[sizeof(json_key)];
    std::memcpy(t, static_cast<void*>(this), sizeof t);
    std::memcpy(static_cast<void*>(this), &o, sizeof t);
    std::memcpy(static_cast<void*>(&o), t, sizeof t);
  }

  json_text view() const noexcept {
    if (bytes_[15] != kHeap) return json_text(reinterpret_cast<const char*>(bytes_), bytes_[15]);
    const char* p;
    std::uint32_t n;
    std::memcpy(&p, bytes_, sizeof p);
    std::memcpy(&n, bytes_ + 8, sizeof n);
    return json_text(p, n);
  }
  operator json_text() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return view().data(); }

  friend bool operator==(const json_key& a, const json_key& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const json_key& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const json_key& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const json_key& a, const json_key& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const json_key& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::string operator+(const json_key& a, std::string_view b) {
    std::string s(a.view());
    s += b;
    return s;
  }
  friend std::string operator+(std::string_view a, const json_key& b) {
    std::string s(a);
    s += b.view();
    return s;
  }

 private:
  static constexpr unsigned char kHeap = 0x80;
  static constexpr std::size_t kInline = 15;
  template <bool>
  friend class json_reader_impl;
  void clear_bytes() noexcept { std::memset(bytes_, 0, sizeof bytes_); }
  void assign(std::string_view s);
  void release() noexcept;

  alignas(8) unsigned char bytes_[16];
};

namespace json_detail {

// One heap block of elements: a 32-bit size and capacity, then the elements.
// Elements are moved by copying their bytes (values and members hold no
// pointer to themselves). The storage of json_array and json_object.
template <class T>
class block_vector {
 public:
  block_vector() noexcept = default;
  block_vector(const block_vector& o);
  block_vector(block_vector&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  block_vector& operator=(const block_vector& o);
  block_vector& operator=(block_vector&& o) noexcept;
  ~block_vector();

  std::size_t size() const noexcept { return b_ ? b_->size : 0; }
  std::size_t capacity() const noexcept { return b_ ? b_->capacity : 0; }
  T* data() noexcept { return b_ ? reinterpret_cast<T*>(b_ + 1) : nullptr; }
  const T* data() const noexcept { return b_ ? reinterpret_cast<const T*>(b_ + 1) : nullptr; }
  void reserve(std::size_t n);
  // Destroys the elements from `n` on.
  void truncate(std::size_t n) noexcept;
  // Moves `element` in at `index`, the later elements up by one.
  T* insert(std::size_t index, T&& element);
  // Destroys the elements [from, to) and closes the gap.
  void erase(std::size_t from, std::size_t to) noexcept;
  // Takes over elements[order[i]] for i < n (all of elements[0..n) when
  // `order` is null) by copying their bytes; the source is left as raw memory.
  void adopt(T* elements, const std::uint32_t* order, std::size_t n);
  void swap(block_vector& o) noexcept { std::swap(b_, o.b_); }

 private:
  struct header {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  void grow_for(std::size_t n);

  header* b_ = nullptr;
};

}  // namespace json_detail

// An ordered list of values with a vector's interface over one block.
class json_array {
 public:
  using value_type = json_value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = json_value&;
  using const_reference = const json_value&;
  using pointer = json_value*;
  using const_pointer = const json_value*;
  using iterator = json_value*;
  using const_iterator = const json_value*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  json_array() noexcept = default;
  json_array(std::initializer_list<json_value> items);
  json_array(size_type n, const json_value& value);
  template <class It>
    requires(!std::is_integral_v<It>)
  json_array(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
      reserve(static_cast<size_type>(std::distance(first, last)));
    }
    for (; first != last; ++first) emplace_back(*first);
  }

  size_type size() const noexcept { return v_.size(); }
  bool empty() const noexcept { return size() == 0; }
  size_type capacity() const noexcept { return v_.capacity(); }
  void reserve(size_type n) { v_.reserve(n); }
  void shrink_to_fit();
  void clear() noexcept { v_.truncate(0); }
  void resize(size_type n);

  json_value* data() noexcept { return v_.data(); }
  const json_value* data() const noexcept { return v_.data(); }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  json_value& operator[](size_type i) noexcept;
  const json_value& operator[](size_type i) const noexcept;
  json_value& front() noexcept { return (*this)[0]; }
  const json_value& front() const noexcept { return (*this)[0]; }
  json_value& back() noexcept { return (*this)[size() - 1]; }
  const json_value& back() const noexcept { return (*this)[size() - 1]; }

  void push_back(const json_value& v);
  void push_back(json_value&& v);
  template <class... A>
  json_value& emplace_back(A&&... args);
  void pop_back() noexcept { v_.truncate(size() - 1); }
  iterator insert(const_iterator pos, json_value v);
  iterator erase(const_iterator pos);
  iterator erase(const_iterator first, const_iterator last);
  void swap(json_array& o) noexcept { v_.swap(o.v_); }

  friend bool operator==(const json_array& a, const json_array& b);

 private:
  template <bool>
  friend class json_reader_impl;

  json_detail::block_vector<json_value> v_;
};

// The members of an object, kept sorted by key, with a map's interface over one block.
class json_object {
 public:
  using value_type = json_member;
  using size_type = std::size_t;
  using iterator = json_member*;
  using const_iterator = const json_member*;

  json_object() noexcept = default;
  // Like a map: the first of two equal keys wins.
  json_object(std::initializer_list<json_member> members);

  size_type size() const noexcept { return v_.size(); }
  bool empty() const noexcept { return size() == 0; }
  void clear() noexcept { v_.truncate(0); }
  void reserve(size_type n) { v_.reserve(n); }

  iterator begin() noexcept { return v_.data(); }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return v_.data(); }
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  iterator find(std::string_view key) noexcept;
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != end(); }
  size_type count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }

  // Sets the member, replacing the value of an existing one; true when added.
  std::pair<iterator, bool> insert_or_assign(std::string_view key, json_value value);
  // Adds the member unless the key is present; true when added.
  std::pair<iterator, bool> emplace(std::string_view key, json_value value);
  std::pair<iterator, bool> try_emplace(std::string_view key, json_value value);
  // As emplace; the hint is ignored beyond a fast path for appends in key order.
  iterator emplace_hint(const_iterator hint, std::string_view key, json_value value);
  // The member's value, added as null when missing.
  json_value& operator[](std::string_view key);
  size_type erase(std::string_view key);
  iterator erase(const_iterator pos);
  void swap(json_object& o) noexcept { v_.swap(o.v_); }

  friend bool operator==(const json_object& a, const json_object& b);

 private:
  template <bool>
  friend class json_reader_impl;
  // The first member whose key is not below `key`.
  iterator lower_bound(std::string_view key) noexcept;
  iterator insert_at(iterator pos, std::string_view key, json_value&& value);

  json_detail::block_vector<json_member> v_;
};

class json_value {
 public:
  constexpr json_value() noexcept : storage_{} {}
  constexpr json_value(std::nullptr_t) noexcept : storage_{} {}
  json_value(bool b) noexcept : storage_{} {
    store_words(b ? 1 : 0, std::uint64_t{static_cast<std::uint8_t>(json_kind::boolean)} << 56);
  }
  json_value(const char* s) : storage_{} { init_text(json_kind::string, std::string_view(s)); }
  json_value(const std::string& s) : storage_{} { init_text(json_kind::string, s); }
  json_value(std::string_view s) : storage_{} { init_text(json_kind::string, s); }
  json_value(json_text s) : storage_{} { init_text(json_kind::string, s); }
  json_value(const json_key& s) : storage_{} { init_text(json_kind::string, s.view()); }
  json_value(json_array a) noexcept;
  json_value(json_object o) noexcept;
  // Integers become numbers written as their decimal digits. There is
  // deliberately no constructor from a binary floating-point value.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  json_value(I i) noexcept : storage_{} {
    if constexpr (std::is_signed_v<I>) {
      const auto v = static_cast<std::int64_t>(i);
      const auto magnitude = static_cast<std::uint64_t>(v);
      init_integer(v < 0, v < 0 ? 0 - magnitude : magnitude);
    } else {
      init_integer(false, static_cast<std::uint64_t>(i));
    }
  }
  json_value(double) = delete;
  json_value(float) = delete;

  json_value(const json_value& o);
  json_value(json_value&& o) noexcept : storage_{} {
    json_detail::copy_words(storage_, o.storage_, 2);
    o.set_null();
  }
  json_value& operator=(const json_value& o);
  json_value& operator=(json_value&& o) noexcept {
    if (this != &o) {
      release();
      json_detail::copy_words(storage_, o.storage_, 2);
      o.set_null();
    }
    return *this;
  }
  ~json_value() { release(); }

  // A number from its JSON text; the caller guarantees the text is a valid JSON number.
  static json_value number_from_text(std::string_view text);
  static json_value array() { return json_value(json_array{}); }
  static json_value object() { return json_value(json_object{}); }
  // A value held as the compact JSON text that append_compact_json writes for
  // it, found in `buffer` from `start` on; the caller guarantees the form
  // (is_compact_json checks it). Its members are not reachable without
  // reading the text: it is a kind of its own, and the writers copy the text
  // as it stands. The bytes before `start` are free room, so that a wrapper
  // (a reply envelope) can be written around the text where it lies.
  static json_value written(std::string buffer, std::size_t start);
  // The room a producer of a large written value leaves before its text.
  static constexpr std::size_t kWrittenRoom = 32;

  json_kind kind() const noexcept { return static_cast<json_kind>(tag() & kKindMask); }
  bool is_null() const noexcept { return kind() == json_kind::null; }
  bool is_bool() const noexcept { return kind() == json_kind::boolean; }
  bool is_number() const noexcept { return kind() == json_kind::number; }
  bool is_string() const noexcept { return kind() == json_kind::string; }
  bool is_array() const noexcept { return kind() == json_kind::array; }
  bool is_object() const noexcept { return kind() == json_kind::object; }
  // Exactly the JSON value true (the lenient flag rule).
  bool is_true() const noexcept { return is_bool() && storage_[0] != 0; }
  bool is_written() const noexcept { return kind() == json_kind::written; }

  // Accessors; calling one on the wrong kind is a programming error (throws).
  bool as_bool() const;
  json_text number_text() const;
  json_text as_string() const;
  const json_array& as_array() const;
  json_array& as_array();
  const json_object& as_object() const;
  json_object& as_object();
  // The text of a written value.
  json_text written_text() const;
  // Moves a written value's buffer out, leaving null; its text starts at `start`.
  std::string take_written(std::size_t& start);

  // The string (or array, object), or null for any other kind.
  json_text_ptr if_string() const noexcept { return is_string() ? json_text_ptr(text_view()) : json_text_ptr(); }
  const json_array* if_array() const noexcept { return is_array() ? array_ptr() : nullptr; }
  const json_object* if_object() const noexcept { return is_object() ? object_ptr() : nullptr; }

  // A number whose text is a plain integer (optional minus, digits) that fits.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;

  // Member lookup: a missing member, or any member of a non-object, is null.
  const json_value& operator[](std::string_view key) const noexcept;
  // Element lookup: out of range, or a non-array, is null.
  const json_value& at(std::size_t index) const noexcept;
  bool contains(std::string_view key) const noexcept;
  // Sets a member (the value must be an object; a null value becomes one first).
  json_value& set(std::string_view key, json_value value);
  // Appends an element (the value must be an array; a null value becomes one first).
  json_value& push_back(json_value value);
  // Number of elements or members; 0 for scalars.
  std::size_t size() const noexcept;

  // Numbers compare by their kept texts (1.0 and 1 differ); a written value
  // equals any value whose compact text is its text.
  friend bool operator==(const json_value& a, const json_value& b);

 private:
  friend class json_array;
  friend class json_object;
  template <bool>
  friend class json_reader_impl;

  static constexpr std::uint8_t kKindMask = 0x07;
  static constexpr std::uint8_t kHeapText = 0x10;  // the text is on the value heap
  static constexpr std::size_t kInlineText = 14;

  void set_null() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }
  // Makes this null value the container (no temporary value on the way).
  void init_container(json_array&& a) noexcept {
    ::new (static_cast<void*>(storage_)) json_array(std::move(a));
    storage_[15] = static_cast<std::uint8_t>(json_kind::array);
  }
  void init_container(json_object&& o) noexcept {
    ::new (static_cast<void*>(storage_)) json_object(std::move(o));
    storage_[15] = static_cast<std::uint8_t>(json_kind::object);
  }
  void init_text(json_kind k, std::string_view s);
  void init_integer(bool negative, std::uint64_t magnitude) noexcept;
  void release() noexcept {
    // Inline texts and scalars own nothing.
    if (tag() > static_cast<std::uint8_t>(json_kind::string)) release_slow();
  }
  void release_slow() noexcept;
  std::uint8_t tag() const noexcept { return storage_[15]; }
  // Both words at once, so that a later copy of the value reads what was stored whole.
  void store_words(std::uint64_t w0, std::uint64_t w1) noexcept {
    std::memcpy(storage_, &w0, 8);
    std::memcpy(storage_ + 8, &w1, 8);
  }
  json_text text_view() const noexcept {
    if (!(tag() & kHeapText)) return json_text(reinterpret_cast<const char*>(storage_), storage_[14]);
    const char* p;
    std::uint32_t n;
    std::memcpy(&p, storage_, sizeof p);
    std::memcpy(&n, storage_ + 8, sizeof n);
    return json_text(p, n);
  }
  json_array* array_ptr() noexcept { return std::launder(reinterpret_cast<json_array*>(storage_)); }
  const json_array* array_ptr() const noexcept {
    return std::launder(reinterpret_cast<const json_array*>(storage_));
  }
  json_object* object_ptr() noexcept { return std::launder(reinterpret_cast<json_object*>(storage_)); }
  const json_object* object_ptr() const noexcept {
    return std::launder(reinterpret_cast<const json_object*>(storage_));
  }
  struct written_block;
  written_block* written_ptr() const noexcept {
    written_block* p;
    std::memcpy(&p, storage_, sizeof p);
    return p;
  }

  // Texts: bytes 0..13 inline with the length in byte 14, or a heap pointer and
  // a 32-bit length at byte 8; containers: their handle at byte 0; a written
  // value: a pointer to its block at byte 0; the kind and flags in byte 15.
  alignas(8) unsigned char storage_[16];
};

static_assert(sizeof(json_value) == 16);
static_assert(sizeof(json_key) == 16);

// One member of an object; the names follow std::map's value_type.
struct json_member {
  json_key first;
  json_value second;
};

inline json_value* json_array::end() noexcept { return data() + size(); }
inline const json_value* json_array::end() const noexcept { return data() + size(); }
inline json_value& json_array::operator[](size_type i) noexcept { return data()[i]; }
inline const json_value& json_array::operator[](size_type i) const noexcept { return data()[i]; }
inline void json_array::push_back(const json_value& v) { emplace_back(v); }
inline void json_array::push_back(json_value&& v) { emplace_back(std::move(v)); }
template <class... A>
json_value& json_array::emplace_back(A&&... args) {
  // The new element is built first: an argument may refer into this array.
  return *v_.insert(size(), json_value(std::forward<A>(args)...));
}

inline json_member* json_object::end() noexcept { return begin() + size(); }
inline const json_member* json_object::end() const noexcept { return begin() + size(); }

// Compact JSON text: no white space, members in byte order, numbers as kept,
// only '"', '\\' and control characters escaped; everything else raw UTF-8.
std::string to_compact_json(const json_value& value);
void append_compact_json(std::string& out, const json_value& value);
// Pretty JSON text: one member or element per line, two spaces per level,
// ": " between key and value, [] and {} when empty, no trailing line break.
std::string to_pretty_json(const json_value& value);
// A JSON string literal of the text, with the compact writer's escapes.
void append_json_string(std::string& out, std::string_view text);
// True when `text` is exactly what the compact writer writes for the value the
// ordinary reader reads from it (no blanks, keys ascending without repeats,
// the writer's escapes, within the reader's nesting limit): such a text can
// stand for its value without being read.
bool is_compact_json(std::string_view text);

// The strict reader: fails on a key repeated within one object, on anything but
// blanks after the document, at the 128th nested level, on invalid UTF-8, and on
// malformed text, with "<message> at line L column C" (byte columns).
Result<json_value> parse_strict_json(std::string_view text);
// The ordinary reader: as strict, except that a repeated key keeps its last value.
Result<json_value> parse_json(std::string_view text);

// Lenient payload readers of command arguments.
// The member's string when `payload` is an object and the member is a string; else "".
std::string payload_text(const json_value& payload, std::string_view key);
// True only when the member is the JSON value true.
bool payload_flag(const json_value& payload, std::string_view key);

}  // namespace varnoke
