/*
 * Decodes Thrift compact-protocol values from a byte buffer through a single cursor, pos_, that
 * moves forward as bytes are consumed. Integers, lengths, long counts and long-form field ids go
 * through read_varint, which itself builds on read_byte. Callers bracket each struct with
 * begin_struct and end_struct and loop on next_field until STOP, reading or skipping each value
 * before asking for the next header. Malformed or truncated input yields one shared error, and a
 * failed read may already have consumed bytes, since nothing rewinds the cursor.
 */
#include "import/parquet/thrift_compact.h"

#include <cstring>

namespace varnoke::parquet {
namespace {

constexpr const char* kBadThrift = "parquet_invalid_metadata";

// Zigzag keeps the sign in the lowest bit, so small magnitudes stay short: 0, 1, 2, 3 become 0,
// -1, 1, -2. For 3, the shift gives 1 and the mask is -1, and 1 ^ -1 is -2.
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Type nibbles range from 0 to 15; 0 is STOP and 13 to 15 have no enumerator.
bool valid_element_type(std::uint8_t t) { return t >= 1 && t <= 12; }

}  // namespace

bool is_integer_type(thrift_type t) {
  return t == thrift_type::i8 || t == thrift_type::i16 || t == thrift_type::i32 ||
         t == thrift_type::i64;
}

Result<std::uint8_t> thrift_reader::read_byte() {
  if (pos_ >= data_.size()) return fail(kBadThrift);
  return static_cast<std::uint8_t>(data_[pos_++]);
}

// Seven payload bits per byte, lowest group first, with the high bit meaning more follow: 0xAC
// 0x02 gives 44 + (2 << 7) = 300.
Result<std::uint64_t> thrift_reader::read_varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    auto b = read_byte();
    if (!b) return fail(b.error());
    // The tenth byte has room for bit 63 only, so any higher payload bit would overflow. If it
    // also asks for another byte, the loop ends and the read fails.
    if (shift == 63 && (*b & 0x7e) != 0) return fail(kBadThrift);
    v |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
    if ((*b & 0x80) == 0) return v;
  }
  return fail(kBadThrift);
}

Status thrift_reader::begin_struct() {
  // Depth may reach kMaxNestingDepth itself, which is why last_id_ has one slot more than that.
  if (depth_ >= kMaxNestingDepth) return fail(kBadThrift);
  ++depth_;
  // Deltas restart from zero in each struct; the enclosing struct's last id stays in its own slot
  // and is used again after end_struct.
  last_id_[depth_] = 0;
  return {};
}

void thrift_reader::end_struct() {
  if (depth_ > 0) --depth_;
}

Result<thrift_field> thrift_reader::next_field() {
  auto b = read_byte();
  if (!b) return fail(b.error());
  thrift_field f;
  // The low nibble is the type and the high nibble the id delta: after field 3, 0x15 means type 5
  // (i32) and id 4.
  std::uint8_t type = *b & 0x0f;
  if (type == 0) {
    if (*b != 0) return fail(kBadThrift);
    return f;  // STOP
  }
  if (!valid_element_type(type)) return fail(kBadThrift);
  f.type = static_cast<thrift_type>(type);
  std::uint8_t delta = *b >> 4;
  if (delta != 0) {
    int id = last_id_[depth_] + delta;
    if (id > INT16_MAX) return fail(kBadThrift);
    f.id = static_cast<std::int16_t>(id);
  } else {
    // A zero delta means the full id follows as a zigzag varint, which allows ids that go
    // backwards or jump by more than 15.
    auto id = read_i16();
    if (!id) return fail(id.error());
    f.id = *id;
  }
  last_id_[depth_] = f.id;
  if (f.type == thrift_type::bool_true) f.bool_value = true;
  return f;
}

Result<std::int8_t> thrift_reader::read_i8() {
  auto b = read_byte();
  if (!b) return fail(b.error());
  return static_cast<std::int8_t>(*b);
}

Result<std::int16_t> thrift_reader::read_i16() {
  auto v = read_varint();
  if (!v) return fail(v.error());
  std::int64_t s = unzigzag(*v);
  if (s < INT16_MIN || s > INT16_MAX) return fail(kBadThrift);
  return static_cast<std::int16_t>(s);
}

Result<std::int32_t> thrift_reader::read_i32() {
  auto v = read_varint();
  if (!v) return fail(v.error());
  std::int64_t s = unzigzag(*v);
  if (s < INT32_MIN || s > INT32_MAX) return fail(kBadThrift);
  return static_cast<std::int32_t>(s);
}

Result<std::int64_t> thrift_reader::read_i64() {
  auto v = read_varint();
  if (!v) return fail(v.error());
  return unzigzag(*v);
}

Result<double> thrift_reader::read_double() {
  if (remaining() < 8) return fail(kBadThrift);
  double d;
  // Copied rather than cast because pos_ need not be aligned for a double.
  std::memcpy(&d, data_.data() + pos_, 8);  // little-endian hosts only
  pos_ += 8;
  return d;
}

Result<std::string_view> thrift_reader::read_binary() {
  auto n = read_varint();
  if (!n) return fail(n.error());
  // Compared as 64 bits before the cast to size_t, so a huge length cannot be narrowed into a
  // plausible one.
  if (*n > remaining()) return fail(kBadThrift);
  std::string_view v = data_.substr(pos_, static_cast<std::size_t>(*n));
  pos_ += static_cast<std::size_t>(*n);
  return v;
}

Result<thrift_list> thrift_reader::read_list_header() {
  auto b = read_byte();
  if (!b) return fail(b.error());
  thrift_list l;
  std::uint8_t type = *b & 0x0f;
  std::uint64_t size = *b >> 4;
  // Sizes up to 14 fit in the high nibble, and 15 announces a varint: 0x35 is three i32 elements,
  // 0xF5 0x14 is twenty.
  if (size == 15) {
    auto n = read_varint();
    if (!n) return fail(n.error());
    size = *n;
  }
  // An empty list may carry any element nibble, so check size before relying on element.
  if (size > 0 && !valid_element_type(type)) return fail(kBadThrift);
  // Every element takes at least one byte: a count beyond what remains is a lie.
  if (size > remaining()) return fail(kBadThrift);
  l.element = static_cast<thrift_type>(type);
  l.size = static_cast<std::uint32_t>(size);
  return l;
}

Result<std::uint8_t> thrift_reader::read_list_bool_code() { return read_byte(); }

Status thrift_reader::skip_list_bool() {
  auto b = read_byte();
  if (!b) return fail(b.error());
  return {};
}

Status thrift_reader::skip(thrift_type type) {
  switch (type) {
    case thrift_type::bool_true:
    case thrift_type::bool_false:
      return {};  // the value lives in the field header
    case thrift_type::i8: {
      auto v = read_byte();
      if (!v) return fail(v.error());
      return {};
    }
    case thrift_type::i16:
    case thrift_type::i32:
    case thrift_type::i64: {
      // Only the varint's length matters here, so a value too wide for its declared type is
      // skipped, though read_i16 or read_i32 would reject it.
      auto v = read_varint();
      if (!v) return fail(v.error());
      return {};
    }
    case thrift_type::dbl: {
      auto v = read_double();
      if (!v) return fail(v.error());
      return {};
    }
    case thrift_type::binary: {
      auto v = read_binary();
      if (!v) return fail(v.error());
      return {};
    }
    case thrift_type::list:
    case thrift_type::set: {
      auto l = read_list_header();
      if (!l) return fail(l.error());
      // Containers share the depth budget with open structs, which bounds the recursion of skip.
      if (depth_ >= kMaxNestingDepth) return fail(kBadThrift);
      ++depth_;
      for (std::uint32_t i = 0; i < l->size; ++i) {
        // Boolean elements occupy a byte each, unlike boolean fields; calling skip on them would
        // consume nothing and misalign what follows.
        Status s = (l->element == thrift_type::bool_true || l->element == thrift_type::bool_false)
                       ? skip_list_bool()
                       : skip(l->element);
        if (!s) {
          --depth_;
          return s;
        }
      }
      --depth_;
      return {};
    }
    case thrift_type::map: {
      auto n = read_varint();
      if (!n) return fail(n.error());
      // An empty map is just its zero count, with no key/value type byte after it.
      if (*n == 0) return {};
      if (*n > remaining()) return fail(kBadThrift);
      auto kv = read_byte();
      if (!kv) return fail(kv.error());
      std::uint8_t kt = *kv >> 4, vt = *kv & 0x0f;
      if (!valid_element_type(kt) || !valid_element_type(vt)) return fail(kBadThrift);
      if (depth_ >= kMaxNestingDepth) return fail(kBadThrift);
      ++depth_;
      for (std::uint64_t i = 0; i < *n; ++i) {
        for (std::uint8_t t : {kt, vt}) {
          auto tt = static_cast<thrift_type>(t);
          Status s = (tt == thrift_type::bool_true || tt == thrift_type::bool_false)
                         ? skip_list_bool()
                         : skip(tt);
          if (!s) {
            --depth_;
            return s;
          }
        }
      }
      --depth_;
      return {};
    }
    case thrift_type::structure: {
      if (auto s = begin_struct(); !s) return s;
      for (;;) {
        auto f = next_field();
        if (!f) return fail(f.error());
        if (f->type == thrift_type::stop) break;
        if (auto s = skip(f->type); !s) return s;
      }
      end_struct();
      return {};
    }
    case thrift_type::stop:
      break;
  }
  // Reached for STOP and for values outside the enum, neither of which has a value to skip.
  return fail(kBadThrift);
}

}  // namespace varnoke::parquet
