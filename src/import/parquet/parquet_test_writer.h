// Test-only: builds small Parquet files by hand (Thrift compact footer, pages
// with chosen levels and encodings) for shapes and faults that the fixture
// writers cannot produce: legacy lists and maps, BIT_PACKED levels, external
// columns, empty row groups, lying metadata, repeated names, fields the
// format does not define, bytes that no part accounts for.
#pragma once

#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/parquet/parquet_reader.h"

namespace varnoke::parquet::testing {

// Thrift compact protocol writer: nested structs with delta field ids.
class thrift_writer {
 public:
  void field(int id, int type) {
    int delta = id - last_.back();
    if (delta > 0 && delta <= 15) {
      out_.push_back(static_cast<char>(delta << 4 | type));
    } else {
      out_.push_back(static_cast<char>(type));
      varint(zigzag(id));
    }
    last_.back() = id;
  }
  void i32(int id, std::int64_t v) { field(id, 5); varint(zigzag(v)); }
  void i64(int id, std::int64_t v) { field(id, 6); varint(zigzag(v)); }
  void boolean(int id, bool v) { field(id, v ? 1 : 2); }
  void binary(int id, const std::string& s) { field(id, 8); raw_binary(s); }
  // A double's field whose eight bytes are given as they are stored.
  void double_bytes(int id, std::string_view bytes) {
    field(id, 7);
    raw(bytes);
  }
  void raw(std::string_view bytes) { out_.append(bytes); }
  void raw_binary(const std::string& s) { varint(s.size()); out_ += s; }
  void begin(int id) { field(id, 12); last_.push_back(0); }
  void begin_element() { last_.push_back(0); }  // a struct inside a list
  void end() { out_.push_back(0); last_.pop_back(); }
  void list(int id, int element_type, std::size_t n) {
    field(id, 9);
    if (n < 15) {
      out_.push_back(static_cast<char>(n << 4 | element_type));
    } else {
      out_.push_back(static_cast<char>(0xf0 | element_type));
      varint(n);
    }
  }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  static std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  }
  std::string finish() { out_.push_back(0); return out_; }  // closes the outer struct

 private:
  std::string out_;
  std::vector<int> last_{0};
};

struct element {
  std::string name{};
  std::optional<int> type{};  // physical type
  std::optional<int> rep{};   // 0 required, 1 optional, 2 repeated
  int children = 0;
  std::optional<int> converted{};
  std::optional<int> scale{}, precision{};
  int type_length = 0;
  // LogicalType union member id and, for TIMESTAMP/TIME, the unit member id.
  int logical = 0, logical_unit = 0;
  // Writes more fields at the end of the element.
  std::function<void(thrift_writer&)> more{};
};

// Writes more fields at the end of a structure.
using more_fields = std::function<void(thrift_writer&)>;

struct page {
  int type = 0;  // 0 DATA_PAGE, 1 INDEX_PAGE, 2 DICTIONARY_PAGE, 3 DATA_PAGE_V2
  int num_values = 0;
  int encoding = 0;
  int level_encoding = 3;  // RLE or BIT_PACKED (v1)
  std::string body{};               // levels and values, uncompressed
  std::optional<std::string> stored{};  // the page's bytes as stored, in place of the body compressed
  std::optional<int> stated_size{};  // override of the uncompressed size
  int def_length = 0, rep_length = 0, num_rows = 0;  // v2
  more_fields more_header{};  // of the PageHeader
  more_fields more_body{};    // of the header for its type
};

struct column {
  int type = 1;
  std::vector<std::string> path{};
  std::vector<page> pages{};
  std::optional<std::int64_t> num_values{};  // default: sum of the pages
  std::optional<std::string> file_path{};
  std::optional<std::int64_t> offset{};  // override of data_page_offset
  int codec = 0;  // 0 UNCOMPRESSED, 1 SNAPPY, 2 GZIP, 6 ZSTD
  std::optional<std::int64_t> dictionary_offset{};
  std::vector<std::pair<std::string, std::string>> key_values{};
  more_fields more_meta{};   // of the ColumnMetaData
  more_fields more_chunk{};  // of the ColumnChunk
  // Bytes after the chunk's pages, named as its column index (a ColumnIndex
  // structure) or its bloom filter (header and bitset).
  std::optional<std::string> column_index{}, bloom_filter{};
};

struct group_spec {
  std::vector<column> columns{};
  std::int64_t num_rows = 0;
};

struct file_spec {
  std::vector<element> schema{};  // the root first
  std::vector<column> columns{};  // the first row group
  std::int64_t num_rows = 0;
  std::optional<std::int64_t> group_rows{};  // of the first group; default: num_rows
  bool encryption_algorithm = false;
  std::vector<group_spec> more_groups{};  // after the first
  // The footer's key/value metadata; a pair without a value leaves field 2 out.
  std::vector<std::pair<std::string, std::optional<std::string>>> key_values{};
  more_fields more_footer{};  // of the FileMetaData
  // Bytes right after the leading "PAR1", after the last page, and after the
  // FileMetaData structure (inside the footer's stated length).
  std::string before_pages{}, after_pages{}, after_footer{};
};

// The footer's key/value list as one pair whose value is a list of one text:
// a Thrift type that the format does not give a value.
inline more_fields pair_valued_by_a_list(std::string key, std::string text) {
  return [key = std::move(key), text = std::move(text)](thrift_writer& w) {
    w.list(5, 12, 1);
    w.begin_element();
    w.binary(1, key);
    w.list(2, 8, 1);
    w.raw_binary(text);
    w.end();
  };
}

// A gzip member whose header holds what `set` puts there, if anything.
inline std::string gzip_with_header(const std::string& in, const std::function<void(gz_header&)>& set) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  gz_header h{};
  if (set) {
    set(h);
    deflateSetHeader(&zs, &h);
  }
  std::string out(deflateBound(&zs, in.size()) + 256, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string gzip_of(const std::string& in) { return gzip_with_header(in, {}); }

inline std::string snappy_of(const std::string& in) {
  std::string out;
  snappy::Compress(in.data(), in.size(), &out);
  return out;
}

inline std::string zstd_of(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

inline std::string compress(int codec, const std::string& in) {
  switch (codec) {
    case 1: return snappy_of(in);
    case 2: return gzip_of(in);
    case 6: return zstd_of(in);
    default: return in;
  }
}

// A column index of one page bounded by min and max. `null_pages` are the
// bytes of its null-pages list, one element each: 2 is false, the page holds values.
inline std::string column_index_of(const std::string& min, const std::string& max, int unknown_field = 0,
                                   int boundary_order = 0, std::string_view null_pages = "\x02") {
  thrift_writer w;
  w.list(1, 1, null_pages.size());
  w.raw(null_pages);
  w.list(2, 8, 1);
  w.raw_binary(min);
  w.list(3, 8, 1);
  w.raw_binary(max);
  w.i32(4, boundary_order);
  if (unknown_field != 0) w.i32(unknown_field, 1);
  return w.finish();
}

inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// RLE/bit-packed hybrid of levels (bit width <= 8), one RLE run per value.
inline std::string rle_levels(const std::vector<int>& levels) {
  std::string s;
  for (int l : levels) {
    s.push_back('\x02');
    s.push_back(static_cast<char>(l));
  }
  return s;
}

// A v1 level section: 4-byte length, then the runs.
inline std::string v1_levels(const std::vector<int>& levels) {
  std::string runs = rle_levels(levels);
  return le32(static_cast<std::uint32_t>(runs.size())) + runs;
}

inline std::string plain_i32(const std::vector<std::int32_t>& values) {
  std::string s;
  for (std::int32_t v : values) s += le32(static_cast<std::uint32_t>(v));
  return s;
}

inline std::string plain_bytes(const std::vector<std::string>& values) {
  std::string s;
  for (const std::string& v : values) s += le32(static_cast<std::uint32_t>(v.size())) + v;
  return s;
}

// Physical types, repetitions, converted types and LogicalType members.
constexpr int kInt32 = 1, kByteArray = 6;
constexpr int kRequired = 0, kOptional = 1, kRepeated = 2;
constexpr int kUtf8 = 0, kMap = 1, kMapKeyValue = 2, kList = 3;
constexpr int kLogicalMap = 2;

inline element group(std::string name, int rep, int children, std::optional<int> converted = {}) {
  return {.name = std::move(name), .rep = rep, .children = children, .converted = converted};
}
inline element int_leaf(std::string name, int rep) { return {.name = std::move(name), .type = kInt32, .rep = rep}; }
inline element text_leaf(std::string name, int rep) {
  return {.name = std::move(name), .type = kByteArray, .rep = rep, .converted = kUtf8};
}

// A leaf column in one v1 page: repetition levels (none when nothing above it
// repeats), definition levels, then the plain values of the defined entries.
inline column leaf(int type, std::vector<std::string> path, const std::vector<int>& rep, const std::vector<int>& def,
                   std::string values) {
  page p{.num_values = static_cast<int>(def.size()),
         .body = (rep.empty() ? std::string() : v1_levels(rep)) + v1_levels(def) + values};
  return {.type = type, .path = std::move(path), .pages = {std::move(p)}};
}

// A page compressed as writers do: the whole body, except that the levels of a
// v2 page stay as they are and its values, when there are none, take no bytes.
inline std::string page_bytes(const page& p, int codec) {
  std::string stored = p.stored.value_or(compress(codec, p.body));
  if (p.type == 3 && !p.stored) {
    std::string values = p.body.substr(static_cast<std::size_t>(p.rep_length + p.def_length));
    stored = p.body.substr(0, p.body.size() - values.size()) +
             (values.empty() ? std::string() : compress(codec, values));
  }
  thrift_writer w;
  w.i32(1, p.type);
  w.i32(2, p.stated_size.value_or(static_cast<int>(p.body.size())));
  w.i32(3, static_cast<int>(stored.size()));
  if (p.type == 0) {
    w.begin(5);
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    w.i32(3, p.level_encoding);
    w.i32(4, p.level_encoding);
    if (p.more_body) p.more_body(w);
    w.end();
  } else if (p.type == 2) {
    w.begin(7);
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    if (p.more_body) p.more_body(w);
    w.end();
  } else if (p.type == 1) {
    w.begin(6);
    w.end();
  } else {
    w.begin(8);
    w.i32(1, p.num_values);
    w.i32(2, 0);
    w.i32(3, p.num_rows);
    w.i32(4, p.encoding);
    w.i32(5, p.def_length);
    w.i32(6, p.rep_length);
    w.boolean(7, true);
    if (p.more_body) p.more_body(w);
    w.end();
  }
  if (p.more_header) p.more_header(w);
  return w.finish() + stored;
}

inline void write_schema(thrift_writer& w, const std::vector<element>& schema) {
  w.list(2, 12, schema.size());
  for (const element& e : schema) {
    w.begin_element();
    if (e.type) w.i32(1, *e.type);
    if (e.type_length) w.i32(2, e.type_length);
    if (e.rep) w.i32(3, *e.rep);
    w.binary(4, e.name);
    if (e.children) w.i32(5, e.children);
    if (e.converted) w.i32(6, *e.converted);
    if (e.scale) w.i32(7, *e.scale);
    if (e.precision) w.i32(8, *e.precision);
    if (e.logical) {
      w.begin(10);
      w.begin(e.logical);
      if (e.logical_unit) {
        w.boolean(1, true);
        w.begin(2);
        w.begin(e.logical_unit);
        w.end();
        w.end();
      }
      w.end();
      w.end();
    }
    if (e.more) e.more(w);
    w.end();
  }
}

// One row group's column chunks, whose pages are appended to `file`.
inline void write_row_group(thrift_writer& w, std::string& file, const std::vector<column>& columns,
                            std::int64_t num_rows) {
  w.begin_element();
  w.list(1, 12, columns.size());
  for (const column& c : columns) {
    const auto offset = static_cast<std::int64_t>(file.size());
    std::int64_t n = 0;
    for (const page& p : c.pages) {
      file += page_bytes(p, c.codec);
      if (p.type != 2) n += p.num_values;
    }
    const auto size = static_cast<std::int64_t>(file.size()) - offset;
    const auto index_offset = static_cast<std::int64_t>(file.size());
    if (c.column_index) file += *c.column_index;
    const auto bloom_offset = static_cast<std::int64_t>(file.size());
    if (c.bloom_filter) file += *c.bloom_filter;
    w.begin_element();
    if (c.file_path) w.binary(1, *c.file_path);
    w.i64(2, offset);
    w.begin(3);
    w.i32(1, c.type);
    w.list(2, 5, 1);
    w.varint(0);
    w.list(3, 8, c.path.size());
    for (const std::string& p : c.path) w.raw_binary(p);
    w.i32(4, c.codec);
    w.i64(5, c.num_values.value_or(n));
    w.i64(6, size);
    w.i64(7, size);
    if (!c.key_values.empty()) {
      w.list(8, 12, c.key_values.size());
      for (const auto& [key, value] : c.key_values) {
        w.begin_element();
        w.binary(1, key);
        w.binary(2, value);
        w.end();
      }
    }
    w.i64(9, c.offset.value_or(offset));
    if (c.dictionary_offset) w.i64(11, *c.dictionary_offset);
    if (c.bloom_filter) {
      w.i64(14, bloom_offset);
      w.i32(15, static_cast<std::int64_t>(c.bloom_filter->size()));
    }
    if (c.more_meta) c.more_meta(w);
    w.end();
    if (c.column_index) {
      w.i64(6, index_offset);
      w.i32(7, static_cast<std::int64_t>(c.column_index->size()));
    }
    if (c.more_chunk) c.more_chunk(w);
    w.end();
  }
  w.i64(2, 100);
  w.i64(3, num_rows);
  w.end();
}

inline std::string build_file(const file_spec& f) {
  std::string file = "PAR1" + f.before_pages;
  thrift_writer w;
  w.i32(1, 2);
  write_schema(w, f.schema);
  w.i64(3, f.num_rows);
  w.list(4, 12, 1 + f.more_groups.size());
  write_row_group(w, file, f.columns, f.group_rows.value_or(f.num_rows));
  for (const group_spec& g : f.more_groups) write_row_group(w, file, g.columns, g.num_rows);
  if (!f.key_values.empty()) {
    w.list(5, 12, f.key_values.size());
    for (const auto& [key, value] : f.key_values) {
      w.begin_element();
      w.binary(1, key);
      if (value) w.binary(2, *value);
      w.end();
    }
  }
  if (f.encryption_algorithm) {
    w.begin(8);
    w.begin(1);
    w.end();
    w.end();
  }
  if (f.more_footer) f.more_footer(w);
  file += f.after_pages;
  std::string footer = w.finish() + f.after_footer;
  return file + footer + le32(static_cast<std::uint32_t>(footer.size())) + "PAR1";
}

// The rows read back as compact JSON texts, or the one text "error: " and the error.
inline std::vector<std::string> rows_of(const std::string& file) {
  auto rows = read_parquet_rows(file);
  if (!rows) return {"error: " + rows.error()};
  std::vector<std::string> out;
  for (const json_value& r : *rows) out.push_back(to_compact_json(r));
  return out;
}

}  // namespace varnoke::parquet::testing
