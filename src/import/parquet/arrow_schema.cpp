#include "import/parquet/arrow_schema.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "import/parquet/parquet_bytes.h"
#include "import/parquet/parquet_try.h"

namespace varnoke::parquet {
namespace {

constexpr const char* kBadSchema = "parquet_unjudged_part:ARROW:schema";

std::unexpected<std::string> bad(std::string_view what) { return fail(std::string(kBadSchema).append(" (").append(what).append(")")); }

// Standard Base64 with its padding, nothing else.
Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return bad("not Base64");
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = k >= 4 - pad ? 0 : digit(text[i + k]);
      if (d < 0) return bad("not Base64");
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<char>(v));
    // The bits that padding leaves over are zero in the one encoding of the bytes.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return bad("not Base64");
  }
  return out;
}

struct flat_table {
  std::size_t pos = 0, vtable = 0;
  std::uint16_t vtable_size = 0, size = 0;
};

struct flat_vector {
  std::size_t first = 0;  // the first element
  std::uint32_t count = 0;
};

// A reader of one flatbuffer that checks every offset against its bytes and
// marks each byte it reads. Every table, vector and string is reached by one
// offset only, so that the work stays in proportion to the bytes; a vtable,
// which writers share between tables of one shape, is read once.
class flat_reader {
 public:
  explicit flat_reader(std::string_view bytes) : bytes_(bytes), read_(bytes.size(), false) {}

  Result<flat_table> root(int known) {
    if (bytes_.size() < 4) return bad("no message");
    PQ_CHECK(cover(0, 4));
    return table_at(load<std::uint32_t>(0), known);
  }

  // A table whose slots from `known` on are all absent.
  Result<flat_table> table_at(std::size_t pos, int known) {
    if (!reached_.insert(pos).second) return bad("tables that repeat");
    if (pos > bytes_.size() || bytes_.size() - pos < 4) return bad("a table out of bounds");
    flat_table t;
    t.pos = pos;
    const auto vtable = static_cast<std::int64_t>(pos) - load<std::int32_t>(pos);
    if (vtable < 0 || static_cast<std::uint64_t>(vtable) + 4 > bytes_.size()) return bad("a vtable out of bounds");
    PQ_CHECK(cover(pos, 4));
    t.vtable = static_cast<std::size_t>(vtable);
    t.vtable_size = load<std::uint16_t>(t.vtable);
    t.size = load<std::uint16_t>(t.vtable + 2);
    PQ_TRY(const int present, slots_present(t));
    if (t.size < 4 || t.size > bytes_.size() - pos) return bad("a table out of bounds");
    if (present > known) return bad("a table field it does not know");
    return t;
  }

  // The value of a scalar field of `width` bytes, if the table has it.
  Result<std::optional<std::uint64_t>> scalar_if_present(const flat_table& t, int slot, std::size_t width) {
    PQ_TRY(const std::size_t at, field(t, slot, width));
    if (at == 0) return std::optional<std::uint64_t>();
    PQ_CHECK(cover(at, width));
    return std::optional<std::uint64_t>(load_scalar(at, width));
  }

  // The same, or `otherwise` (the field's default) when the table leaves it out.
  Result<std::uint64_t> scalar(const flat_table& t, int slot, std::size_t width, std::uint64_t otherwise) {
    PQ_TRY(const std::optional<std::uint64_t> v, scalar_if_present(t, slot, width));
    return v.value_or(otherwise);
  }

  Result<std::optional<std::string_view>> string(const flat_table& t, int slot) {
    PQ_TRY(const std::optional<std::size_t> at, target(t, slot));
    if (!at) return std::optional<std::string_view>();
    if (!reached_.insert(*at).second) return bad("strings that repeat");
    const std::uint32_t length = load<std::uint32_t>(*at);
    if (length > bytes_.size() - *at - 4 || bytes_.size() - *at - 4 - length < 1 || bytes_[*at + 4 + length] != 0) {
      return bad("a string out of bounds");
    }
    PQ_CHECK(cover(*at, 4 + std::size_t{length} + 1));
    return std::optional<std::string_view>(bytes_.substr(*at + 4, length));
  }

  Result<std::optional<flat_table>> table(const flat_table& t, int slot, int known) {
    PQ_TRY(const std::optional<std::size_t> at, target(t, slot));
    if (!at) return std::optional<flat_table>();
    PQ_TRY(flat_table inner, table_at(*at, known));
    return std::optional<flat_table>(inner);
  }

  Result<std::optional<flat_vector>> vector(const flat_table& t, int slot, std::size_t width) {
    PQ_TRY(const std::optional<std::size_t> at, target(t, slot));
    if (!at) return std::optional<flat_vector>();
    if (!reached_.insert(*at).second) return bad("vectors that repeat");
    const std::uint32_t count = load<std::uint32_t>(*at);
    if (count > (bytes_.size() - *at - 4) / width) return bad("a vector out of bounds");
    PQ_CHECK(cover(*at, 4 + count * width));
    return std::optional<flat_vector>(flat_vector{*at + 4, count});
  }

  // Element `k` of a vector of scalars of `width` bytes.
  std::uint64_t element(const flat_vector& v, std::uint32_t k, std::size_t width) const {
    return load_scalar(v.first + width * k, width);  // the vector's bounds are checked
  }

  Result<flat_table> table_in(const flat_vector& v, std::uint32_t k, int known) {
    const std::size_t at = v.first + 4 * std::size_t{k};
    const std::uint64_t to = at + std::uint64_t{load<std::uint32_t>(at)};
    if (to > bytes_.size()) return bad("an offset out of bounds");
    return table_at(static_cast<std::size_t>(to), known);
  }

  // Padding between the structures is zero; any other byte that no read took
  // (inside a table too) is a part that no structure accounts for.
  Status all_accounted() const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      if (!read_[i] && bytes_[i] != 0) return bad("bytes that no part accounts for");
    }
    return {};
  }

  // The tables, vectors and strings reached, and the vtables read.
  std::uint64_t structures() const { return reached_.size() + vtables_.size(); }

 private:
  template <class T>
  T load(std::size_t at) const {
    return load_le<T>(bytes_.data() + at);  // callers check the bounds
  }

  // An unsigned scalar of 1, 2, 4 or 8 bytes.
  std::uint64_t load_scalar(std::size_t at, std::size_t width) const {
    switch (width) {
      case 1: return load<std::uint8_t>(at);
      case 2: return load<std::uint16_t>(at);
      case 4: return load<std::uint32_t>(at);
      default: return load<std::uint64_t>(at);
    }
  }

  // How many of the table's slots its vtable has, up to the last present one;
  // the vtable read, checked and marked the first time a table names it.
  Result<int> slots_present(const flat_table& t) {
    if (const auto known = vtables_.find(t.vtable); known != vtables_.end()) return known->second;
    if (t.vtable_size < 4 || t.vtable_size % 2 != 0) return bad("a vtable that does not read");
    PQ_CHECK(cover(t.vtable, t.vtable_size));
    int present = 0;
    for (int i = 0; 4 + 2 * i < t.vtable_size; ++i) {
      if (load<std::uint16_t>(t.vtable + 4 + 2 * static_cast<std::size_t>(i)) != 0) present = i + 1;
    }
    vtables_.emplace(t.vtable, present);
    return present;
  }

  // Where a field of `width` bytes lies, or 0 when the table leaves it out.
  Result<std::size_t> field(const flat_table& t, int slot, std::size_t width) const {
    const std::size_t entry = 4 + 2 * static_cast<std::size_t>(slot);
    if (entry >= t.vtable_size) return std::size_t{0};
    const std::uint16_t offset = load<std::uint16_t>(t.vtable + entry);
    if (offset == 0) return std::size_t{0};
    if (offset < 4 || offset + width > t.size) return bad("a field out of its table");
    return t.pos + offset;
  }

  // The position an offset field points to, if the table has the field.
  Result<std::optional<std::size_t>> target(const flat_table& t, int slot) {
    PQ_TRY(const std::size_t at, field(t, slot, 4));
    if (at == 0) return std::optional<std::size_t>();
    PQ_CHECK(cover(at, 4));
    const std::uint64_t to = at + std::uint64_t{load<std::uint32_t>(at)};
    if (to + 4 > bytes_.size()) return bad("an offset out of bounds");
    return std::optional<std::size_t>(static_cast<std::size_t>(to));
  }

  Status cover(std::size_t begin, std::size_t size) {
    if (begin > bytes_.size() || size > bytes_.size() - begin) return bad("a part out of bounds");
    std::fill(read_.begin() + static_cast<std::ptrdiff_t>(begin), read_.begin() + static_cast<std::ptrdiff_t>(begin + size),
              true);
    return {};
  }

  std::string_view bytes_;
  std::vector<bool> read_;
  std::set<std::size_t> reached_;
  std::map<std::size_t, int> vtables_;
};

constexpr int kMaxFieldDepth = 64;

// Field slots: name, nullable, type's union tag, type, dictionary, children, custom_metadata.
constexpr int kFieldSlots = 7;

// How many slots each member of the Type union has, by its tag (0: none).
int type_slots(std::uint64_t tag) {
  switch (tag) {
    case 1: case 4: case 5: case 6: case 12: case 13: case 19: case 20: case 21: case 22: case 23: case 24:
    case 25: case 26:
      return 0;  // Null, Binary, Utf8, Bool, List, Struct_, the large and view forms, RunEndEncoded
    case 3: case 8: case 11: case 15: case 16: case 17: case 18:
      return 1;  // FloatingPoint, Date, Interval, FixedSizeBinary, FixedSizeList, Map, Duration
    case 2: case 9: case 10: case 14:
      return 2;  // Int, Time, Timestamp, Union
    case 7:
      return 3;  // Decimal
    default:
      return -1;
  }
}

parquet_value_type value_type_of(std::uint64_t tag) {
  if (tag == 6) return parquet_value_type::boolean;
  if (tag == 2 || tag == 3) return parquet_value_type::number;
  return parquet_value_type::other;
}

// The values the format defines for its scalars, read as signed integers of their width.
using domain = bool (*)(std::int64_t);
template <std::int64_t Low, std::int64_t High>
bool within(std::int64_t v) {
  return v >= Low && v <= High;
}
constexpr domain kBoolean = within<0, 1>, kMetadataVersion = within<0, 4>, kEndianness = within<0, 1>,
                 kFloatingPrecision = within<0, 2>, kDateUnit = within<0, 1>, kTimeUnit = within<0, 3>,
                 kIntervalUnit = within<0, 2>, kUnionMode = within<0, 1>, kDictionaryKind = within<0, 0>,
                 kFeature = within<0, 2>, kTypeId = within<0, 127>, kNotNegative = within<0, INT32_MAX>,
                 kAny = nullptr;
bool int_bit_width(std::int64_t v) { return v == 8 || v == 16 || v == 32 || v == 64; }
bool time_bit_width(std::int64_t v) { return v == 32 || v == 64; }
bool decimal_bit_width(std::int64_t v) { return v == 32 || v == 64 || v == 128 || v == 256; }

std::int64_t sign_extended(std::uint64_t v, std::size_t width) {
  if (width >= 8) return static_cast<std::int64_t>(v);
  const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

class schema_walk {
 public:
  schema_walk(flat_reader& r, const parquet_carried_visitor& visit) : r_(r), visit_(visit) {}

  // Key/value slots: key, value.
  Status pairs(const flat_table& t, int slot) {
    PQ_TRY(const std::optional<flat_vector> v, r_.vector(t, slot, 4));
    if (!v) return {};
    for (std::uint32_t k = 0; k < v->count; ++k) {
      PQ_TRY(const flat_table pair, r_.table_in(*v, k, 2));
      PQ_TRY(const std::optional<std::string_view> key, r_.string(pair, 0));
      PQ_TRY(const std::optional<std::string_view> value, r_.string(pair, 1));
      visit_({.name = key.value_or(std::string_view()), .text = value});
    }
    return {};
  }

  Status field(const flat_table& f, int depth) {
    if (depth > kMaxFieldDepth) return bad("fields nested too deep");
    PQ_TRY(const std::optional<std::string_view> name, r_.string(f, 0));
    PQ_CHECK(scalars(f, {{1, 1, kBoolean}}));
    PQ_TRY(const std::uint64_t tag, r_.scalar(f, 2, 1, 0));
    const int slots = type_slots(tag);
    if (slots < 0) return bad("a type it does not know");
    PQ_TRY(const std::optional<flat_table> type, r_.table(f, 3, slots));
    if (!type) return bad("a field without its type");
    PQ_CHECK(type_fields(*type, tag));
    visit_({.name = name.value_or(std::string_view()), .value_type = value_type_of(tag)});

    // Dictionary slots: id, indexType (an Int), isOrdered, dictionaryKind.
    PQ_TRY(const std::optional<flat_table> dictionary, r_.table(f, 4, 4));
    if (dictionary) {
      PQ_CHECK(scalars(*dictionary, {{0, 8, kAny}, {2, 1, kBoolean}, {3, 2, kDictionaryKind}}));
      PQ_TRY(const std::optional<flat_table> index, r_.table(*dictionary, 1, 2));
      if (index) PQ_CHECK(type_fields(*index, 2));
    }
    PQ_TRY(const std::optional<flat_vector> children, r_.vector(f, 5, 4));
    if (children) {
      for (std::uint32_t k = 0; k < children->count; ++k) {
        PQ_TRY(const flat_table child, r_.table_in(*children, k, kFieldSlots));
        PQ_CHECK(field(child, depth + 1));
      }
    }
    return pairs(f, 6);
  }

  // Schema slots: endianness, fields, custom_metadata, features.
  Status schema(const flat_table& s) {
    PQ_CHECK(scalars(s, {{0, 2, kEndianness}}));
    PQ_TRY(const std::optional<flat_vector> fields, r_.vector(s, 1, 4));
    if (fields) {
      for (std::uint32_t k = 0; k < fields->count; ++k) {
        PQ_TRY(const flat_table f, r_.table_in(*fields, k, kFieldSlots));
        PQ_CHECK(field(f, 0));
      }
    }
    PQ_CHECK(pairs(s, 2));
    return vector_of(s, 3, 8, kFeature);
  }

 private:
  struct scalar_slot {
    int slot;
    std::size_t width;
    domain defined;
  };

  // The scalars a table holds, each one of the values the format defines.
  Status scalars(const flat_table& t, std::initializer_list<scalar_slot> slots) {
    for (const scalar_slot& s : slots) {
      // A field left out holds its default, which the format defines.
      PQ_TRY(const std::optional<std::uint64_t> v, r_.scalar_if_present(t, s.slot, s.width));
      if (s.defined != nullptr && v && !s.defined(sign_extended(*v, s.width))) return bad("a value of no defined meaning");
    }
    return {};
  }

  // A vector of scalars, each one of the values the format defines.
  Status vector_of(const flat_table& t, int slot, std::size_t width, domain defined) {
    PQ_TRY(const std::optional<flat_vector> v, r_.vector(t, slot, width));
    if (!v) return {};
    for (std::uint32_t k = 0; k < v->count; ++k) {
      if (!defined(sign_extended(r_.element(*v, k, width), width))) return bad("a value of no defined meaning");
    }
    return {};
  }

  Status type_fields(const flat_table& type, std::uint64_t tag) {
    switch (tag) {
      case 2: return scalars(type, {{0, 4, int_bit_width}, {1, 1, kBoolean}});  // Int: bitWidth, is_signed
      case 3: return scalars(type, {{0, 2, kFloatingPrecision}});
      case 7: {  // Decimal: precision, scale, bitWidth
        PQ_CHECK(scalars(type, {{1, 4, kAny}, {2, 4, decimal_bit_width}}));
        PQ_TRY(const std::uint64_t width, r_.scalar(type, 2, 4, 128));
        PQ_TRY(const std::uint64_t precision, r_.scalar(type, 0, 4, 0));
        // The digits a value of that width can hold.
        const std::uint64_t most = width == 32 ? 9 : width == 64 ? 18 : width == 128 ? 38 : 76;
        if (precision == 0 || precision > most) return bad("a value of no defined meaning");
        return {};
      }
      case 8: return scalars(type, {{0, 2, kDateUnit}});
      case 9: return scalars(type, {{0, 2, kTimeUnit}, {1, 4, time_bit_width}});
      case 10: {  // Timestamp: unit, timezone
        PQ_CHECK(scalars(type, {{0, 2, kTimeUnit}}));
        PQ_TRY(const std::optional<std::string_view> zone, r_.string(type, 1));
        if (zone) visit_({.text = *zone});
        return {};
      }
      case 11: return scalars(type, {{0, 2, kIntervalUnit}});
      case 14:  // Union: mode, typeIds
        PQ_CHECK(scalars(type, {{0, 2, kUnionMode}}));
        return vector_of(type, 1, 4, kTypeId);
      case 15: case 16: return scalars(type, {{0, 4, kNotNegative}});  // byteWidth, listSize
      case 17: return scalars(type, {{0, 1, kBoolean}});              // Map: keysSorted
      case 18: return scalars(type, {{0, 2, kTimeUnit}});             // Duration: unit
      default: return {};
    }
  }

  flat_reader& r_;
  const parquet_carried_visitor& visit_;
};

}  // namespace

Status walk_arrow_schema(std::string_view base64_text, const parquet_carried_visitor& visit,
                         std::uint64_t* structures_read) {
  PQ_TRY(const std::string message, decode_base64(base64_text));
  std::string_view rest = message;
  auto take_u32 = [&rest]() -> std::optional<std::uint32_t> {
    if (rest.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(rest[static_cast<std::size_t>(i)]);
    rest.remove_prefix(4);
    return v;
  };
  std::optional<std::uint32_t> length = take_u32();
  if (length == 0xFFFFFFFFu) length = take_u32();  // the continuation marker
  if (!length || *length > rest.size()) return bad("no message");
  // After the flatbuffer nothing but padding: a schema message has no body.
  if (rest.find_first_not_of('\0', *length) != std::string_view::npos) return bad("bytes after the message");
  flat_reader r(rest.substr(0, *length));
  const Status walked = [&]() -> Status {
    // Message slots: version, header's union tag, header, bodyLength, custom_metadata.
    PQ_TRY(const flat_table m, r.root(5));
    PQ_TRY(const std::uint64_t version, r.scalar(m, 0, 2, 0));
    if (!kMetadataVersion(sign_extended(version, 2))) return bad("a value of no defined meaning");
    PQ_TRY(const std::uint64_t tag, r.scalar(m, 1, 1, 0));
    if (tag != 1) return bad("a message that is not a schema");
    PQ_TRY(const std::uint64_t body, r.scalar(m, 3, 8, 0));
    if (body != 0) return bad("a message with a body");
    // Schema slots: endianness, fields, custom_metadata, features.
    PQ_TRY(const std::optional<flat_table> s, r.table(m, 2, 4));
    if (!s) return bad("a message without its schema");
    schema_walk walk(r, visit);
    PQ_CHECK(walk.schema(*s));
    PQ_CHECK(walk.pairs(m, 4));
    return r.all_accounted();
  }();
  if (structures_read != nullptr) *structures_read = r.structures();
  return walked;
}

}  // namespace varnoke::parquet
