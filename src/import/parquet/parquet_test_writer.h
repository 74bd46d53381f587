// Test-only: builds small Parquet files by hand (Thrift compact footer, pages
// with chosen levels and encodings) for shapes and faults that the fixture
// writers cannot produce: legacy lists, BIT_PACKED levels, external columns,
// lying metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
};

struct page {
  int type = 0;  // 0 DATA_PAGE, 2 DICTIONARY_PAGE, 3 DATA_PAGE_V2
  int num_values = 0;
  int encoding = 0;
  int level_encoding = 3;  // RLE or BIT_PACKED (v1)
  std::string body{};               // levels and values, uncompressed
  std::optional<int> stated_size{};  // override of the uncompressed size
  int def_length = 0, rep_length = 0, num_rows = 0;  // v2
};

struct column {
  int type = 1;
  std::vector<std::string> path{};
  std::vector<page> pages{};
  std::optional<std::int64_t> num_values{};  // default: sum of the pages
  std::optional<std::string> file_path{};
  std::optional<std::int64_t> offset{};  // override of data_page_offset
};

struct file_spec {
  std::vector<element> schema;  // the root first
  std::vector<column> columns;  // one row group
  std::int64_t num_rows = 0;
  std::optional<std::int64_t> group_rows;  // default: num_rows
  bool encryption_algorithm = false;
};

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

inline std::string page_bytes(const page& p) {
  thrift_writer w;
  w.i32(1, p.type);
  w.i32(2, p.stated_size.value_or(static_cast<int>(p.body.size())));
  w.i32(3, static_cast<int>(p.body.size()));
  if (p.type == 0) {
    w.begin(5);
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    w.i32(3, p.level_encoding);
    w.i32(4, p.level_encoding);
    w.end();
  } else if (p.type == 2) {
    w.begin(7);
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    w.end();
  } else {
    w.begin(8);
    w.i32(1, p.num_values);
    w.i32(2, 0);
    w.i32(3, p.num_rows);
    w.i32(4, p.encoding);
    w.i32(5, p.def_length);
    w.i32(6, p.rep_length);
    w.boolean(7, false);
    w.end();
  }
  return w.finish() + p.body;
}

inline std::string build_file(const file_spec& f) {
  std::string file = "PAR1";
  std::vector<std::int64_t> offsets, sizes, counts;
  for (const column& c : f.columns) {
    offsets.push_back(static_cast<std::int64_t>(file.size()));
    std::int64_t n = 0;
    std::string chunk;
    for (const page& p : c.pages) {
      chunk += page_bytes(p);
      if (p.type != 2) n += p.num_values;
    }
    sizes.push_back(static_cast<std::int64_t>(chunk.size()));
    counts.push_back(c.num_values.value_or(n));
    file += chunk;
  }
  thrift_writer w;
  w.i32(1, 2);
  w.list(2, 12, f.schema.size());
  for (const element& e : f.schema) {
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
    w.end();
  }
  w.i64(3, f.num_rows);
  w.list(4, 12, 1);
  w.begin_element();
  w.list(1, 12, f.columns.size());
  for (std::size_t i = 0; i < f.columns.size(); ++i) {
    const column& c = f.columns[i];
    w.begin_element();
    if (c.file_path) w.binary(1, *c.file_path);
    w.i64(2, offsets[i]);
    w.begin(3);
    w.i32(1, c.type);
    w.list(2, 5, 1);
    w.varint(0);
    w.list(3, 8, c.path.size());
    for (const std::string& p : c.path) w.raw_binary(p);
    w.i32(4, 0);
    w.i64(5, counts[i]);
    w.i64(6, sizes[i]);
    w.i64(7, sizes[i]);
    w.i64(9, c.offset.value_or(offsets[i]));
    w.end();
    w.end();
  }
  w.i64(2, 100);
  w.i64(3, f.group_rows.value_or(f.num_rows));
  w.end();
  if (f.encryption_algorithm) {
    w.begin(8);
    w.begin(1);
    w.end();
    w.end();
  }
  std::string footer = w.finish();
  return file + footer + le32(static_cast<std::uint32_t>(footer.size())) + "PAR1";
}

}  // namespace varnoke::parquet::testing
