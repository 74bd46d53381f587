// Test-only: Arrow IPC schema messages built by hand (a small flatbuffer
// writer), for the shapes of the ARROW:schema footer value that no writer
// makes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/parquet/parquet_test_writer.h"
#include "import/parquet/parquet_values.h"

namespace varnoke::parquet::testing {

// A flatbuffer laid out front to back: each table right after its vtable, and
// every offset pointing forward to what follows it.
class flat_builder {
 public:
  flat_builder() : bytes_(4, '\0') {}

  // A table whose slots have the given widths (0: absent), and `inside`
  // after its fields; answers where each slot's field lies (0 for an absent one).
  std::vector<std::size_t> table(const std::vector<std::size_t>& widths, std::string_view inside = {}) {
    const std::size_t vtable = bytes_.size();
    std::vector<std::size_t> offsets;
    std::size_t size = 4;
    for (std::size_t w : widths) {
      offsets.push_back(w == 0 ? 0 : size);
      size += w;
    }
    const std::size_t inside_at = size;
    size += inside.size();
    put(4 + 2 * widths.size(), 2);
    put(size, 2);
    for (std::size_t o : offsets) put(o, 2);
    last_ = bytes_.size();
    put(last_ - vtable, 4);
    bytes_.append(size - 4, '\0');
    bytes_.replace(last_ + inside_at, inside.size(), inside);
    for (std::size_t& o : offsets) o = o == 0 ? 0 : last_ + o;
    return offsets;
  }
  std::size_t last() const { return last_; }

  void set(std::size_t at, std::uint64_t v, std::size_t width) { std::memcpy(bytes_.data() + at, &v, width); }
  // The offset field at `at` points to `target`.
  void point(std::size_t at, std::size_t target) { set(at, target - at, 4); }
  std::size_t string(std::string_view s) {
    const std::size_t at = bytes_.size();
    put(s.size(), 4);
    bytes_.append(s);
    bytes_.push_back('\0');
    return at;
  }
  // A vector of `n` offsets: where it is, and where each element is.
  std::pair<std::size_t, std::vector<std::size_t>> offsets(std::size_t n) {
    const std::size_t at = bytes_.size();
    put(n, 4);
    std::vector<std::size_t> elements;
    for (std::size_t i = 0; i < n; ++i) {
      elements.push_back(bytes_.size());
      put(0, 4);
    }
    return {at, elements};
  }
  // A vector of scalars of `width` bytes each: where it is.
  std::size_t scalars(const std::vector<std::uint64_t>& values, std::size_t width) {
    const std::size_t at = bytes_.size();
    put(values.size(), 4);
    for (std::uint64_t v : values) put(v, width);
    return at;
  }
  void append(std::string_view bytes) { bytes_.append(bytes); }
  std::string& bytes() { return bytes_; }

  // The IPC message around the flatbuffer, as Base64.
  std::string message() const { return base64("\xFF\xFF\xFF\xFF" + le32(static_cast<std::uint32_t>(bytes_.size())) + bytes_); }

 private:
  void put(std::uint64_t v, std::size_t width) {
    bytes_.append(width, '\0');
    set(bytes_.size() - width, v, width);
  }

  std::string bytes_;
  std::size_t last_ = 0;
};

struct schema_options {
  std::uint64_t header = 1;      // the Message's header type: Schema
  std::uint64_t body = 0;        // bodyLength
  std::uint64_t version = 4;     // the Message's metadata version: V5
  std::uint64_t type = 5;        // the field's type: Utf8; 10 a Timestamp, 14 a Union
  std::uint64_t nullable = 1;
  std::optional<std::uint64_t> endianness{};
  std::optional<std::uint64_t> time_unit{};  // of a Timestamp
  bool unknown_slot = false;     // a Field slot after the known ones
  bool type_slot = false;        // a 4-byte slot in a type table that has none
  bool string_too_long = false;  // the field name's length past the bytes
  bool shared_name = false;      // the schema pair's key is the field's name, one string
  std::string inside_field{};    // bytes inside the field's table, past its fields
  std::vector<std::uint64_t> features{};  // the schema's features; none: left out
  std::vector<std::uint64_t> type_ids{};  // of a Union
  std::string stray{};           // bytes after every structure
};

// A schema message with one field "price" (metadata api_key=S-fb-key) of
// the given type (a Timestamp has the zone "S-zone"), schema metadata
// s=S-schema-pair, message metadata m=S-message-pair.
inline std::string schema_message(const schema_options& o) {
  flat_builder b;
  const auto m = b.table({2, 1, 4, o.body != 0 ? 8u : 0u, 4});
  b.set(0, b.last(), 4);
  b.set(m[0], o.version, 2);
  b.set(m[1], o.header, 1);
  if (o.body != 0) b.set(m[3], o.body, 8);
  const auto s = b.table({o.endianness ? 2u : 0u, 4, 4, o.features.empty() ? 0u : 4u});
  b.point(m[2], b.last());
  if (o.endianness) b.set(s[0], *o.endianness, 2);
  if (!o.features.empty()) b.point(s[3], b.scalars(o.features, 8));
  const auto fields = b.offsets(1);
  b.point(s[1], fields.first);
  std::vector<std::size_t> slots = {4, 1, 1, 4, 0, 0, 4};
  if (o.unknown_slot) slots.push_back(4);
  const auto field = b.table(slots, o.inside_field);
  b.point(fields.second[0], b.last());
  b.set(field[1], o.nullable, 1);
  b.set(field[2], o.type, 1);
  std::vector<std::size_t> type_widths;
  if (o.type == 10) type_widths = {2, 4};
  if (o.type == 14) type_widths = {0, 4};
  if (o.type_slot) type_widths.push_back(4);
  const auto type = b.table(type_widths);
  b.point(field[3], b.last());
  if (o.type == 10) {
    if (o.time_unit) b.set(type[0], *o.time_unit, 2);
    b.point(type[1], b.string("S-zone"));
  }
  if (o.type == 14) b.point(type[1], b.scalars(o.type_ids, 4));
  // A pair's key, unless it is to be the field's name: where its offset is.
  auto pairs = [&b](std::size_t slot, const std::string& key, const std::string& value, bool key_later = false) {
    const auto v = b.offsets(1);
    b.point(slot, v.first);
    const auto kv = b.table({4, 4});
    b.point(v.second[0], b.last());
    if (!key_later) b.point(kv[0], b.string(key));
    b.point(kv[1], b.string(value));
    return kv[0];
  };
  pairs(field[6], "api_key", "S-fb-key");
  const std::size_t schema_key = pairs(s[2], "s", "S-schema-pair", o.shared_name);
  pairs(m[4], "m", "S-message-pair");
  // Offsets point forward: the name comes after all that name it.
  const std::size_t name = b.string("price");
  b.point(field[0], name);
  if (o.shared_name) b.point(schema_key, name);
  if (o.string_too_long) b.set(name, 1000, 4);
  b.append(o.stray);
  return b.message();
}

// The bytes of `text` as little-endian scalars of `width` bytes each, the last one padded with zeros.
inline std::vector<std::uint64_t> as_scalars(const std::string& text, std::size_t width) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < text.size(); i += width) {
    std::uint64_t v = 0;
    std::memcpy(&v, text.data() + i, std::min(width, text.size() - i));
    out.push_back(v);
  }
  return out;
}

}  // namespace varnoke::parquet::testing
