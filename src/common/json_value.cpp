// The json_value model: texts, the array and object blocks, lookups and the
// lenient payload readers. Values and members hold no pointer to themselves,
// so the containers move them by copying their bytes.
#include "common/json_value.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <variant>

namespace varnoke {

using json_detail::heap_allocate;
using json_detail::heap_deallocate;

namespace {

constinit const json_value kNullValue;

// Small objects are searched member by member, larger ones by halving.
constexpr std::size_t kLinearFindMembers = 8;

// Texts longer than this cannot be held (the length is kept in 32 bits).
constexpr std::size_t kMaxTextBytes = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void wrong_kind() { throw std::bad_variant_access(); }

void check_text_size(std::size_t n) {
  if (n > kMaxTextBytes) throw std::length_error("json text too long");
}

// Packs up to 15 bytes into two little-endian words without a library call:
// texts are short and of every length, which keeps the compiler from
// inlining memcpy itself. Reads only the bytes of the text.
inline void pack_short(const char* src, std::size_t n, std::uint64_t& w0, std::uint64_t& w1) noexcept {
  w0 = 0;
  w1 = 0;
  if (n >= 8) {
    std::memcpy(&w0, src, 8);
    if (n > 8) {
      std::uint64_t tail;
      std::memcpy(&tail, src + n - 8, 8);
      w1 = tail >> (8 * (16 - n));
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    w0 = a | (std::uint64_t{b} << (8 * (n - 4)));
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(src);
    w0 = std::uint64_t{u[0]} | (std::uint64_t{u[n / 2]} << (8 * (n / 2))) | (std::uint64_t{u[n - 1]} << (8 * (n - 1)));
  }
}

// Moves values or members (whole 8-byte words) within or between blocks.
void relocate(void* to, const void* from, std::size_t bytes) noexcept {
  if (bytes != 0) std::memmove(to, from, bytes);
}

// The same into a new block: small runs word by word (see copy_words).
void relocate_new(void* to, const void* from, std::size_t bytes) noexcept {
  if (bytes <= 256) {
    json_detail::copy_words(to, from, bytes / 8);
  } else {
    std::memcpy(to, from, bytes);
  }
}

// True when the text is an optional minus followed by digits only.
bool is_plain_integer(std::string_view t) {
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

template <class T>
std::optional<T> read_integer(std::string_view t) {
  if (!is_plain_integer(t)) return std::nullopt;
  T out{};
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || ptr != t.data() + t.size()) {
    // from_chars refuses "-0" for unsigned types; it is still zero for a signed one.
    return std::nullopt;
  }
  return out;
}

}  // namespace

// ---- json_key

void json_key::assign(std::string_view s) {
  std::uint64_t w0, w1;
  if (s.size() <= kInline) {
    pack_short(s.data(), s.size(), w0, w1);
    w1 |= std::uint64_t{s.size()} << 56;
  } else {
    check_text_size(s.size());
    char* p = json_detail::heap_copy(s);
    w0 = reinterpret_cast<std::uintptr_t>(p);
    w1 = s.size() | (std::uint64_t{kHeap} << 56);
  }
  std::memcpy(bytes_, &w0, 8);
  std::memcpy(bytes_ + 8, &w1, 8);
}

void json_key::release() noexcept {
  if (bytes_[15] != kHeap) return;
  const json_text v = view();
  heap_deallocate(const_cast<char*>(v.data()), v.size());
}

// ---- json_value

void json_value::init_text(json_kind k, std::string_view s) {
  const std::uint64_t kind_bits = std::uint64_t{static_cast<std::uint8_t>(k)} << 56;
  if (s.size() <= kInlineText) {
    std::uint64_t w0, w1;
    pack_short(s.data(), s.size(), w0, w1);
    store_words(w0, w1 | (std::uint64_t{s.size()} << 48) | kind_bits);
    return;
  }
  check_text_size(s.size());
  char* p = json_detail::heap_copy(s);
  store_words(reinterpret_cast<std::uintptr_t>(p), s.size() | kind_bits | (std::uint64_t{kHeapText} << 56));
}

void json_value::init_integer(bool negative, std::uint64_t magnitude) noexcept {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  // Up to 20 digits and a sign: longer than 14 only near the ends of the 64-bit range.
  init_text(json_kind::number, std::string_view(p, static_cast<std::size_t>(end - p)));
}

json_value::json_value(json_array a) noexcept : storage_{} {
  ::new (static_cast<void*>(storage_)) json_array(std::move(a));
  storage_[15] = static_cast<std::uint8_t>(json_kind::array);
}

json_value::json_value(json_object o) noexcept : storage_{} {
  ::new (static_cast<void*>(storage_)) json_object(std::move(o));
  storage_[15] = static_cast<std::uint8_t>(json_kind::object);
}

struct json_value::written_block {
  std::string buffer;
  std::size_t start;
};

json_value json_value::written(std::string buffer, std::size_t start) {
  if (start > buffer.size()) throw std::out_of_range("json_value::written start");
  json_value v;
  auto* block = new written_block{std::move(buffer), start};
  std::memcpy(v.storage_, &block, sizeof block);
  v.storage_[15] = static_cast<std::uint8_t>(json_kind::written);
  return v;
}

json_text json_value::written_text() const {
  if (!is_written()) wrong_kind();
  const written_block* b = written_ptr();
  return json_text(b->buffer.data() + b->start, b->buffer.size() - b->start);
}

std::string json_value::take_written(std::size_t& start) {
  if (!is_written()) wrong_kind();
  written_block* b = written_ptr();
  start = b->start;
  std::string buffer = std::move(b->buffer);
  release();
  return buffer;
}

json_value::json_value(const json_value& o) : storage_{} {
  switch (o.kind()) {
    case json_kind::written: {
      const written_block* b = o.written_ptr();
      // The copy keeps only the text, and no room before it.
      *this = written(b->buffer.substr(b->start), 0);
      return;
    }
    case json_kind::null:
    case json_kind::boolean:
      std::memcpy(storage_, o.storage_, sizeof storage_);
      return;
    case json_kind::number:
    case json_kind::string:
      if (!(o.tag() & kHeapText)) {
        std::memcpy(storage_, o.storage_, sizeof storage_);
      } else {
        init_text(o.kind(), o.text_view());
      }
      return;
    case json_kind::array:
      ::new (static_cast<void*>(storage_)) json_array(*o.array_ptr());
      storage_[15] = o.tag();
      return;
    case json_kind::object:
      ::new (static_cast<void*>(storage_)) json_object(*o.object_ptr());
      storage_[15] = o.tag();
      return;
  }
}

json_value& json_value::operator=(const json_value& o) {
  if (this != &o) {
    json_value copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void json_value::release_slow() noexcept {
  switch (kind()) {
    case json_kind::number:
    case json_kind::string:
      if (tag() & kHeapText) {
        const json_text v = text_view();
        heap_deallocate(const_cast<char*>(v.data()), v.size());
      }
      break;
    case json_kind::array:
      array_ptr()->~json_array();
      break;
    case json_kind::object:
      object_ptr()->~json_object();
      break;
    case json_kind::written:
      delete written_ptr();
      break;
    default:
      break;
  }
  set_null();
}

json_value json_value::number_from_text(std::string_view text) {
  json_value v;
  v.init_text(json_kind::number, text);
  return v;
}

bool json_value::as_bool() const {
  if (!is_bool()) wrong_kind();
  return storage_[0] != 0;
}

json_text json_value::number_text() const {
  if (!is_number()) wrong_kind();
  return text_view();
}

json_text json_value::as_string() const {
  if (!is_string()) wrong_kind();
  return text_view();
}

const json_array& json_value::as_array() const {
  if (!is_array()) wrong_kind();
  return *array_ptr();
}

json_array& json_value::as_array() {
  if (!is_array()) wrong_kind();
  return *array_ptr();
}

const json_object& json_value::as_object() const {
  if (!is_object()) wrong_kind();
  return *object_ptr();
}

json_object& json_value::as_object() {
  if (!is_object()) wrong_kind();
  return *object_ptr();
}

std::optional<std::int64_t> json_value::as_i64() const {
  if (!is_number()) return std::nullopt;
  return read_integer<std::int64_t>(text_view());
}

std::optional<std::uint64_t> json_value::as_u64() const {
  if (!is_number()) return std::nullopt;
  const json_text t = text_view();
  if (!t.empty() && t[0] == '-') return std::nullopt;
  return read_integer<std::uint64_t>(t);
}

const json_value& json_value::operator[](std::string_view key) const noexcept {
  if (!is_object()) return kNullValue;
  const json_object& o = *object_ptr();
  auto it = o.find(key);
  return it == o.end() ? kNullValue : it->second;
}

const json_value& json_value::at(std::size_t index) const noexcept {
  if (!is_array()) return kNullValue;
  const json_array& a = *array_ptr();
  return index < a.size() ? a[index] : kNullValue;
}

bool json_value::contains(std::string_view key) const noexcept {
  return is_object() && object_ptr()->contains(key);
}

json_value& json_value::set(std::string_view key, json_value value) {
  if (is_null()) *this = json_value(json_object{});
  if (!is_object()) throw std::logic_error("json_value::set on a non-object");
  object_ptr()->insert_or_assign(key, std::move(value));
  return *this;
}

json_value& json_value::push_back(json_value value) {
  if (is_null()) *this = json_value(json_array{});
  if (!is_array()) throw std::logic_error("json_value::push_back on a non-array");
  array_ptr()->push_back(std::move(value));
  return *this;
}

std::size_t json_value::size() const noexcept {
  if (is_array()) return array_ptr()->size();
  if (is_object()) return object_ptr()->size();
  return 0;
}

bool operator==(const json_value& a, const json_value& b) {
  if (a.is_written() || b.is_written()) {
    const auto text = [](const json_value& v) { return v.is_written() ? std::string(v.written_text()) : to_compact_json(v); };
    return text(a) == text(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json_kind::null:
      return true;
    case json_kind::boolean:
      return a.storage_[0] == b.storage_[0];
    case json_kind::number:
    case json_kind::string:
      return a.text_view() == b.text_view();
    case json_kind::array:
      return *a.array_ptr() == *b.array_ptr();
    case json_kind::object:
      return *a.object_ptr() == *b.object_ptr();
    case json_kind::written:
      break;
  }
  return false;
}

// ---- block_vector

namespace json_detail {

template <class T>
block_vector<T>::block_vector(const block_vector& o) {
  if (o.size() == 0) return;
  reserve(o.size());
  const T* from = o.data();
  T* out = data();
  for (std::size_t i = 0; i < o.size(); ++i) {
    ::new (static_cast<void*>(out + i)) T(from[i]);
    ++b_->size;
  }
}

template <class T>
block_vector<T>& block_vector<T>::operator=(const block_vector& o) {
  if (this != &o) {
    block_vector copy(o);
    swap(copy);
  }
  return *this;
}

template <class T>
block_vector<T>& block_vector<T>::operator=(block_vector&& o) noexcept {
  if (this != &o) {
    block_vector gone(std::move(*this));
    swap(o);
  }
  return *this;
}

template <class T>
block_vector<T>::~block_vector() {
  if (b_ == nullptr) return;
  truncate(0);
  heap_deallocate(b_, sizeof(header) + b_->capacity * sizeof(T));
}

template <class T>
void block_vector<T>::reserve(std::size_t n) {
  if (n <= capacity()) return;
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("json container too large");
  auto* nb = static_cast<header*>(heap_allocate(sizeof(header) + n * sizeof(T)));
  nb->size = static_cast<std::uint32_t>(size());
  nb->capacity = static_cast<std::uint32_t>(n);
  if (b_ != nullptr) {
    relocate_new(nb + 1, data(), size() * sizeof(T));
    heap_deallocate(b_, sizeof(header) + b_->capacity * sizeof(T));
  }
  b_ = nb;
}

template <class T>
void block_vector<T>::grow_for(std::size_t n) {
  const std::size_t cap = capacity();
  reserve(std::max<std::size_t>(n, cap == 0 ? 4 : cap * 2));
}

template <class T>
void block_vector<T>::truncate(std::size_t n) noexcept {
  if (b_ == nullptr) return;
  T* d = data();
  for (std::size_t i = n; i < b_->size; ++i) d[i].~T();
  if (n < b_->size) b_->size = static_cast<std::uint32_t>(n);
}

template <class T>
T* block_vector<T>::insert(std::size_t index, T&& element) {
  if (size() == capacity()) grow_for(size() + 1);
  T* d = data();
  relocate(d + index + 1, d + index, (size() - index) * sizeof(T));
  ::new (static_cast<void*>(d + index)) T(std::move(element));
  ++b_->size;
  return d + index;
}

template <class T>
void block_vector<T>::erase(std::size_t from, std::size_t to) noexcept {
  if (from == to) return;
  T* d = data();
  for (std::size_t i = from; i < to; ++i) d[i].~T();
  relocate(d + from, d + to, (size() - to) * sizeof(T));
  b_->size -= static_cast<std::uint32_t>(to - from);
}

template <class T>
void block_vector<T>::adopt(T* elements, const std::uint32_t* order, std::size_t n) {
  if (n == 0) return;
  reserve(size() + n);
  T* d = data() + size();
  if (order == nullptr) {
    relocate_new(d, elements, n * sizeof(T));
  } else {
    for (std::size_t i = 0; i < n; ++i) copy_words(d + i, elements + order[i], sizeof(T) / 8);
  }
  b_->size += static_cast<std::uint32_t>(n);
}

template class block_vector<json_value>;
template class block_vector<json_member>;

}  // namespace json_detail

// ---- json_array

json_array::json_array(std::initializer_list<json_value> items) {
  reserve(items.size());
  for (const json_value& v : items) emplace_back(v);
}

json_array::json_array(size_type n, const json_value& value) {
  reserve(n);
  for (size_type i = 0; i < n; ++i) emplace_back(value);
}

void json_array::shrink_to_fit() {
  if (size() == capacity()) return;
  json_array exact;
  exact.reserve(size());
  for (json_value& v : *this) exact.emplace_back(std::move(v));
  swap(exact);
}

void json_array::resize(size_type n) {
  if (n < size()) {
    v_.truncate(n);
    return;
  }
  reserve(n);
  while (size() < n) emplace_back();
}

json_array::iterator json_array::insert(const_iterator pos, json_value v) {
  return v_.insert(static_cast<size_type>(pos - begin()), std::move(v));
}

json_array::iterator json_array::erase(const_iterator pos) { return erase(pos, pos + 1); }

json_array::iterator json_array::erase(const_iterator first, const_iterator last) {
  const auto from = static_cast<size_type>(first - begin());
  v_.erase(from, static_cast<size_type>(last - begin()));
  return begin() + from;
}

bool operator==(const json_array& a, const json_array& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- json_object

json_object::json_object(std::initializer_list<json_member> members) {
  reserve(members.size());
  for (const json_member& m : members) emplace(m.first.view(), m.second);
}

json_object::iterator json_object::lower_bound(std::string_view key) noexcept {
  json_member* first = begin();
  std::size_t count = size();
  while (count > 0) {
    const std::size_t half = count / 2;
    json_member* mid = first + half;
    if (compare_text(mid->first.view(), key) < 0) {
      first = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

json_object::iterator json_object::find(std::string_view key) noexcept {
  if (size() <= kLinearFindMembers) {
    for (json_member* it = begin(); it != end(); ++it) {
      const json_text k = it->first.view();
      if (k.size() == key.size() && compare_text(k, key) == 0) return it;
    }
    return end();
  }
  json_member* it = lower_bound(key);
  return it != end() && compare_text(it->first.view(), key) == 0 ? it : end();
}

json_object::const_iterator json_object::find(std::string_view key) const noexcept {
  return const_cast<json_object*>(this)->find(key);
}

json_object::iterator json_object::insert_at(iterator pos, std::string_view key, json_value&& value) {
  // The member is built before the block may move: the key may be a view into this object.
  json_member m{json_key(key), std::move(value)};
  return v_.insert(static_cast<size_type>(pos - begin()), std::move(m));
}

std::pair<json_object::iterator, bool> json_object::insert_or_assign(std::string_view key, json_value value) {
  iterator it = lower_bound(key);
  if (it != end() && it->first.view() == key) {
    it->second = std::move(value);
    return {it, false};
  }
  return {insert_at(it, key, std::move(value)), true};
}

std::pair<json_object::iterator, bool> json_object::emplace(std::string_view key, json_value value) {
  iterator it = lower_bound(key);
  if (it != end() && it->first.view() == key) return {it, false};
  return {insert_at(it, key, std::move(value)), true};
}

std::pair<json_object::iterator, bool> json_object::try_emplace(std::string_view key, json_value value) {
  return emplace(key, std::move(value));
}

json_object::iterator json_object::emplace_hint(const_iterator, std::string_view key, json_value value) {
  if (empty() || compare_text((end() - 1)->first.view(), key) < 0) return insert_at(end(), key, std::move(value));
  return emplace(key, std::move(value)).first;
}

json_value& json_object::operator[](std::string_view key) {
  iterator it = lower_bound(key);
  if (it != end() && it->first.view() == key) return it->second;
  return insert_at(it, key, json_value())->second;
}

json_object::size_type json_object::erase(std::string_view key) {
  iterator it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

json_object::iterator json_object::erase(const_iterator pos) {
  const auto index = static_cast<size_type>(pos - begin());
  v_.erase(index, index + 1);
  return begin() + index;
}

bool operator==(const json_object& a, const json_object& b) {
  if (a.size() != b.size()) return false;
  const json_member* x = a.begin();
  const json_member* y = b.begin();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(x[i].first == y[i].first) || !(x[i].second == y[i].second)) return false;
  }
  return true;
}

// ---- payload readers

std::string payload_text(const json_value& payload, std::string_view key) {
  const auto s = payload[key].if_string();
  return s ? std::string(*s) : std::string();
}

bool payload_flag(const json_value& payload, std::string_view key) { return payload[key].is_true(); }

}  // namespace varnoke
