#include "import/parquet/parquet_walk.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "import/parquet/arrow_schema.h"
#include "import/parquet/parquet_assemble.h"
#include "import/parquet/parquet_bloom.h"
#include "import/parquet/parquet_column.h"
#include "import/parquet/parquet_file.h"
#include "import/parquet/parquet_try.h"

// The structures of the format that the walk judges, and how:
// - FileMetaData: every field the format defines is known, any other fails,
//   as does a value of an enum or a code that has no meaning (parquet_shapes.h);
//   its key/value pairs (a key as a name, its value as its text, a key
//   without a value as a name alone; a value of another Thrift type fails),
//   `created_by` as a text, and the whole footer must be that structure.
//   Encryption (an algorithm, a signing key, "PARE") fails.
// - SchemaElement: every name (the root's, groups', columns') as a name, a
//   geometry's or geography's CRS as a text. Sibling names that repeat, a
//   map's key/value group with more than a key and a value, BSON and VARIANT
//   (binary forms the walk does not read) fail.
// - "ARROW:schema", wherever a pair holds it: decoded (see arrow_schema.h),
//   with its field names, their metadata and the schema's, and time zones.
// - RowGroup and ColumnChunk, empty groups included: each chunk's
//   ColumnMetaData with its key/value pairs and its Statistics; every page
//   in the chunk's bytes from end to end (PageHeader, DataPageHeader,
//   DataPageHeaderV2, DictionaryPageHeader and their Statistics), decoded in
//   full, every bit accounted for: a gzip member or zstd frame takes the
//   whole page, and carries no name, comment, extra field, time, skippable
//   frame or dictionary id; levels and values of every encoding take their
//   sections to the last byte, with no run of no values, padding zero (or
//   the stale values a writer's buffer leaves in a bit-packed run), a
//   delta block's minimum one of its deltas and no miniblock wider than
//   its values, and no level bytes for a column without levels. An INDEX_PAGE,
//   a codec or an encoding the reader refuses, a file in another place
//   (`file_path`) fail; values in a group that states no rows fail, as no
//   row holds them.
// - Values and dictionary entries: byte arrays as they stand (a text where
//   they are UTF-8, binary where not, as the caller judges them), a map's key
//   as a name; numbers hold no text, whatever their physical form (decimals
//   of any width, half floats), and a decimal whose unscaled value has more
//   digits than its precision fails.
// - GeospatialStatistics only on a geometry or geography column, where its
//   bounding box is numbers; on any other it fails.
// - ColumnIndex (its min and max values, a boolean of no defined code in
//   `null_pages` failing), OffsetIndex, and BloomFilterHeader with its
//   bitset, where a chunk names them: the bitset must be the split-block
//   filter of the chunk's values and dictionary entries (see
//   parquet_bloom.h), so it holds no bit of its own.
// - Statistics and page bounds: min/max and min_value/max_value, as values of
//   the column for texts and byte arrays; for other columns each must be one
//   of the chunk's values (a zero of either sign for floating ones).
// - Every byte between the leading "PAR1" and the footer belongs to exactly
//   one page, page index or bloom filter; a gap fails, and a part that two
//   references name fails at once, before it is read a second time, so the
//   walk reads each byte once.
// - Rows assembled again (where a map can repeat a key): a member that takes
//   the place of another of the same name fails, as the reading would lose
//   the first one.
// Any structure holding a field id or a union member that the format does not
// define, a field given twice, or bytes after a structure, fails.

namespace varnoke {
namespace {

using namespace parquet;

parquet_value_type value_type_of(const schema_node& n) {
  if (!n.is_leaf) return parquet_value_type::other;
  switch (n.kind) {
    case value_kind::boolean: return parquet_value_type::boolean;
    case value_kind::int32: case value_kind::uint32: case value_kind::int64: case value_kind::uint64:
    case value_kind::float16: case value_kind::float32: case value_kind::float64:
      return parquet_value_type::number;
    default: return parquet_value_type::other;
  }
}

bool is_text_kind(value_kind k) { return k == value_kind::string || k == value_kind::raw_bytes; }

// The width of each plain value of a column that is not read as text, or 0
// when it has none (a decimal of any length).
std::size_t plain_width(const schema_node& leaf) {
  switch (leaf.type) {
    case physical_type::boolean: return 1;
    case physical_type::int32: case physical_type::float32: return 4;
    case physical_type::int64: case physical_type::float64: return 8;
    case physical_type::int96: return 12;
    case physical_type::fixed_len_byte_array: return static_cast<std::size_t>(leaf.type_length);
    case physical_type::byte_array: return 0;
  }
  return 0;
}

// A decimal stored as bytes of any length is at most 256 bits wide.
constexpr std::size_t kMaxDecimalStatisticBytes = 32;

// The digits of a decimal's unscaled value as its text gives them, leading zeros aside.
std::size_t significant_digits(std::string_view text) {
  std::size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || (digits == 0 && c == '0')) continue;
    ++digits;
  }
  return digits;
}

class walker {
 public:
  walker(std::string_view bytes, const parquet_limits& limits, const parquet_carried_visitor& visit,
         parquet_walk_work& work)
      : bytes_(bytes), visit_(visit), limits_(limits), work_(work) {}

  Status run() {
    PQ_TRY(const std::size_t footer_start, footer_start_of(bytes_));
    PQ_TRY(file_metadata md, read_footer(bytes_, footer_start));
    if (md.signing_key) return fail("parquet_encrypted_unsupported");
    if (!md.unknown_part.empty()) return unjudged(md.unknown_part);
    PQ_CHECK(check_budgets(md, limits_));
    PQ_TRY(schema_tree schema, build_schema(md.schema));
    PQ_CHECK(check_row_groups(md, schema));
    PQ_CHECK(walk_schema(md.schema, schema));
    PQ_CHECK(pairs(md.key_value_metadata));
    if (md.created_by) visit_({.text = *md.created_by});

    data_ = bytes_.substr(0, footer_start);
    read_budget budget{limits_};
    for (const row_group& g : md.row_groups) PQ_CHECK(walk_row_group(g, budget));
    return all_bytes_accounted();
  }

 private:
  Status walk_schema(const std::vector<schema_element>& elements, schema_tree& schema) {
    // Nodes are built from the elements in their order, one each.
    for (std::size_t i = 0; i < schema.nodes.size(); ++i) {
      const schema_element& e = elements[i];
      schema_node& n = schema.nodes[i];
      visit_({.name = n.name, .value_type = value_type_of(n)});
      if (e.logical.crs) visit_({.text = *e.logical.crs});
      if (e.logical.kind == logical_kind::bson || (e.logical.kind == logical_kind::none &&
                                                   e.converted_type == converted::kBson)) {
        return unjudged("BSON values");
      }
      if (e.logical.member_id == 16) return unjudged("VARIANT values");
      std::set<std::string_view> names;
      for (int c : n.children) {
        if (!names.insert(schema.nodes[c].name).second) return unjudged("a name that repeats among its siblings");
      }
      if (n.group == group_kind::map) {
        has_map_ = true;
        const schema_node& pair = schema.nodes[n.children[0]];
        if (pair.children.size() > 2) return unjudged("a map's value after its first");
        // A key is a member name, whatever its type: each leaf of a group's
        // too, as the rows name its member by the key's JSON text.
        const schema_node& key = schema.nodes[pair.children[0]];
        const auto value = pair.children.size() > 1 ? value_type_of(schema.nodes[pair.children[1]])
                                                    : parquet_value_type::other;
        for (int leaf = key.leaf_begin; leaf < key.leaf_end; ++leaf) map_keys_.emplace(leaf, value);
      }
      // Byte arrays that the rows show as Base64 or as nulls (binary, UUIDs,
      // unknown values) are read as they stand.
      const bool bytes = n.type == physical_type::byte_array || n.type == physical_type::fixed_len_byte_array;
      if (n.is_leaf && bytes && (n.kind == value_kind::base64 || n.kind == value_kind::always_null)) {
        n.kind = value_kind::raw_bytes;
      }
    }
    for (const int leaf : schema.leaves) {
      const int member = elements[static_cast<std::size_t>(leaf)].logical.member_id;
      geometries_.push_back(member == 17 || member == 18);
    }
    schema_ = &schema;
    return {};
  }

  void pair(const key_value& kv) {
    if (kv.value) {
      visit_({.name = kv.key, .text = *kv.value});
    } else {
      visit_({.name = kv.key});
    }
  }

  Status pairs(const std::vector<key_value>& kvs) {
    for (const key_value& kv : kvs) {
      pair(kv);
      if (kv.key == kArrowSchemaKey) {
        if (!kv.value) return unjudged("ARROW:schema without its value");
        std::uint64_t structures = 0;
        const Status walked = walk_arrow_schema(*kv.value, visit_, &structures);
        work_.parts += structures;
        PQ_CHECK(walked);
      }
    }
    return {};
  }

  // One value of the chunk being walked: a text or a byte array as it
  // stands, of the column or, for a map's key, as a name.
  void carried(const schema_node& leaf, std::string_view value) {
    if (key_value_type_) {
      visit_({.name = value, .value_type = *key_value_type_});
    } else {
      visit_({.name = leaf.name, .text = value});
    }
  }

  // A statistic or a page bound: a value of the column.
  Status bound(const schema_node& leaf, std::string_view value) {
    if (is_text_kind(leaf.kind)) {
      carried(leaf, value);
      return {};
    }
    // Only a decimal of bytes has values of no fixed width here.
    const std::size_t width = plain_width(leaf);
    const bool fits = width != 0 ? value.size() == width : value.size() <= kMaxDecimalStatisticBytes;
    // A page of nulls has empty bounds in a column index.
    if (value.empty()) return {};
    if (!fits) return unjudged("a statistic of another width than its column's values");
    // Writers state a bound of these values as one of them: any other would hold bytes of its own.
    if (!is_a_value(leaf, value)) return unjudged("a statistic that is none of its column's values");
    return {};
  }

  // Whether `value` is the plain encoding of one of the chunk's values; a
  // zero of either sign stands for both where the values are floating (as
  // writers bound +0 by -0 from below and -0 by +0 from above).
  bool is_a_value(const schema_node& leaf, std::string_view value) const {
    if (leaf.type == physical_type::boolean) return value == std::string_view("\0", 1) || value == "\x01";
    if (chunk_values_.contains(xxhash64(value))) return true;
    const bool floating = leaf.type == physical_type::float32 || leaf.type == physical_type::float64 ||
                          (leaf.type == physical_type::fixed_len_byte_array && value.size() == 2);
    if (!floating) return false;
    // A zero: every byte clear but the sign bit of the last (little-endian).
    const bool zero = std::all_of(value.begin(), value.end() - 1, [](char c) { return c == 0; }) &&
                      (value.back() & 0x7f) == 0;
    if (!zero) return false;
    std::string other(value);
    other.back() = static_cast<char>(other.back() ^ 0x80);
    return chunk_values_.contains(xxhash64(other));
  }

  Status stats(const schema_node& leaf, const std::optional<statistics>& s) {
    if (!s) return {};
    for (const auto* v : {&s->max, &s->min, &s->max_value, &s->min_value}) {
      if (*v) PQ_CHECK(bound(leaf, **v));
    }
    return {};
  }

  Status values(const schema_node& leaf, const std::vector<json_value>& values) {
    if (leaf.kind == value_kind::decimal) {
      for (const json_value& v : values) {
        const auto text = v.if_string();
        if (text && significant_digits(*text) > static_cast<std::size_t>(leaf.decimal_precision)) {
          return unjudged("a decimal past its precision");
        }
      }
      return {};
    }
    if (!is_text_kind(leaf.kind)) return {};
    for (const json_value& v : values) {
      if (const auto text = v.if_string()) carried(leaf, *text);
    }
    return {};
  }

  // Claims the bytes [begin, end) of the data before the footer for one part.
  // A part whose bytes another holds, wholly or in part, is named twice: the
  // walk fails before reading it again.
  Status claim(std::uint64_t begin, std::uint64_t end) {
    if (begin == end) return {};
    const auto next = claimed_.lower_bound(begin);
    if ((next != claimed_.end() && next->first < end) || (next != claimed_.begin() && std::prev(next)->second > begin)) {
      return unjudged("parts that overlap");
    }
    claimed_.emplace_hint(next, begin, end);
    return {};
  }

  // A part's bytes are about to be read.
  void reading(std::uint64_t size) {
    ++work_.parts;
    work_.data_bytes += size;
  }

  bool is_claimed(std::uint64_t at) const {
    const auto next = claimed_.upper_bound(at);
    return next != claimed_.begin() && std::prev(next)->second > at;
  }

  // The bytes [offset, offset + size) of the data before the footer, claimed.
  Result<std::string_view> part_at(std::int64_t offset, std::int64_t size) {
    const auto end = static_cast<std::int64_t>(data_.size());
    if (offset < 4 || size < 0 || offset > end || size > end - offset) return fail("parquet_inconsistent_file");
    PQ_CHECK(claim(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(offset + size)));
    return data_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }

  Status page_indexes(const column_chunk& c, const schema_node& leaf) {
    if (c.column_index_offset) {
      if (!c.column_index_length) return unjudged("a column index without its length");
      PQ_TRY(const std::string_view bytes, part_at(*c.column_index_offset, *c.column_index_length));
      reading(bytes.size());
      PQ_TRY(const column_index index, decode_column_index(bytes));
      if (!index.unknown_part.empty()) return unjudged(index.unknown_part);
      for (const auto* list : {&index.min_values, &index.max_values}) {
        for (const std::string& v : *list) PQ_CHECK(bound(leaf, v));
      }
    }
    if (c.offset_index_offset) {
      if (!c.offset_index_length) return unjudged("an offset index without its length");
      PQ_TRY(const std::string_view bytes, part_at(*c.offset_index_offset, *c.offset_index_length));
      reading(bytes.size());
      PQ_TRY(const std::string unknown, decode_offset_index(bytes));
      if (!unknown.empty()) return unjudged(unknown);
    }
    return {};
  }

  // The bitset must be the one the chunk's values make, so that it holds no
  // bit of its own. Its bytes are claimed before any of them is read: with
  // the stated length, all of them; without, its header's first byte first.
  Status bloom_filter(const column_meta& meta, const std::vector<std::uint64_t>& hashes) {
    const std::int64_t offset = *meta.bloom_filter_offset;
    if (offset < 4 || offset >= static_cast<std::int64_t>(data_.size())) return fail("parquet_inconsistent_file");
    std::string_view bytes = data_.substr(static_cast<std::size_t>(offset));
    if (meta.bloom_filter_length) {
      PQ_TRY(bytes, part_at(offset, *meta.bloom_filter_length));
    } else if (is_claimed(static_cast<std::uint64_t>(offset))) {
      return unjudged("parts that overlap");
    }
    reading(meta.bloom_filter_length ? bytes.size() : 0);
    std::size_t header_size = 0;
    PQ_TRY(const bloom_filter_header h, decode_bloom_filter_header(bytes, header_size));
    if (!h.unknown_part.empty()) return unjudged(h.unknown_part);
    if (h.num_bytes < 0) return fail("parquet_inconsistent_file");
    const auto size = static_cast<std::int64_t>(header_size) + h.num_bytes;
    if (meta.bloom_filter_length) {
      if (*meta.bloom_filter_length != size) return fail("parquet_inconsistent_file");
    } else {
      PQ_TRY(bytes, part_at(offset, size));
      work_.data_bytes += bytes.size();
    }
    const auto bitset_size = static_cast<std::size_t>(h.num_bytes);
    if (bitset_size == 0 || bitset_size % kBloomBlockBytes != 0) return unjudged("a bloom filter of no whole block");
    if (bytes.substr(header_size) != split_block_bloom_filter(hashes, bitset_size)) {
      return unjudged("a bloom filter that its column's values do not make");
    }
    return {};
  }

  // The parts of one column chunk besides its pages.
  Status chunk_parts_besides_pages(const column_chunk& c, const schema_node& leaf, std::size_t column,
                                   const std::vector<std::uint64_t>& hashes) {
    const column_meta& meta = *c.meta;
    PQ_CHECK(stats(leaf, meta.stats));
    if (meta.has_geospatial_statistics && !geometries_[column]) {
      return unjudged("geospatial statistics of a column that is no geometry");
    }
    PQ_CHECK(page_indexes(c, leaf));
    if (meta.bloom_filter_offset) PQ_CHECK(bloom_filter(meta, hashes));
    return {};
  }

  Status walk_row_group(const row_group& g, read_budget& budget) {
    const schema_tree& schema = *schema_;
    std::vector<leaf_data> leaves;
    for (std::size_t i = 0; i < g.columns.size(); ++i) {
      const column_chunk& c = g.columns[i];
      const column_meta& meta = *c.meta;
      const schema_node& leaf = schema.nodes[schema.leaves[i]];
      const auto key = map_keys_.find(static_cast<int>(i));
      key_value_type_ = key != map_keys_.end() ? std::optional(key->second) : std::nullopt;
      PQ_CHECK(pairs(meta.key_value_metadata));
      if (meta.bloom_filter_offset && leaf.type == physical_type::boolean) return unjudged("a bloom filter of booleans");
      // Writers leave the chunks of a group without rows without bytes and
      // their page offsets unset.
      if (g.num_rows == 0 && meta.total_compressed_size == 0 && meta.num_values == 0) {
        chunk_values_.clear();
        PQ_CHECK(chunk_parts_besides_pages(c, leaf, i, {}));
        leaves.emplace_back();
        continue;
      }
      PQ_TRY(const chunk_extent extent, chunk_extent_of(data_.size(), meta));
      PQ_CHECK(claim(extent.begin, extent.begin + extent.size));
      reading(extent.size);
      chunk_parts parts;
      parts.hash_values = leaf.type != physical_type::boolean;
      PQ_TRY(leaf_data data, read_column_chunk(data_, meta, leaf, budget, &parts));
      chunk_values_ = std::unordered_set<std::uint64_t>(parts.hashes.begin(), parts.hashes.end());
      for (const page_header& h : parts.headers) {
        if (!h.unknown_part.empty()) return unjudged(h.unknown_part);
        if (h.type == static_cast<std::int32_t>(page_type::index)) return unjudged("an index page");
        PQ_CHECK(stats(leaf, h.stats));
      }
      PQ_CHECK(chunk_parts_besides_pages(c, leaf, i, parts.hashes));
      PQ_CHECK(values(leaf, parts.dictionary));
      PQ_CHECK(values(leaf, data.values));
      if (g.num_rows == 0 && !data.def.empty()) return unjudged("values in a row group without rows");
      // Each row starts at an entry of every column whose repetition level is 0.
      if (std::count(data.rep.begin(), data.rep.end(), 0) != g.num_rows) return fail("parquet_inconsistent_levels");
      if (has_map_) {
        leaves.push_back(std::move(data));
      } else {
        leaves.emplace_back();
      }
    }
    key_value_type_.reset();
    if (g.num_rows == 0 || !has_map_) return {};
    json_array rows;
    std::uint64_t replaced = 0;
    PQ_CHECK(assemble_rows(schema, leaves, static_cast<std::uint64_t>(g.num_rows), rows, &replaced));
    if (replaced != 0) return unjudged("a map key that repeats in one map");
    return {};
  }

  Status all_bytes_accounted() const {
    std::uint64_t pos = 4;
    for (const auto& [begin, end] : claimed_) {
      if (begin != pos) return unjudged("bytes that no part accounts for");
      pos = end;
    }
    if (pos != data_.size()) return unjudged("bytes that no part accounts for");
    return {};
  }

  std::string_view bytes_;
  const parquet_carried_visitor& visit_;
  const parquet_limits& limits_;
  parquet_walk_work& work_;
  std::string_view data_;
  const schema_tree* schema_ = nullptr;
  bool has_map_ = false;
  // The leaf columns that are a map's key, with what the map's values are.
  std::map<int, parquet_value_type> map_keys_;
  // Of each leaf column: whether it holds geometries or geographies.
  std::vector<bool> geometries_;
  // The bytes each part read holds, by where they begin; none overlap.
  std::map<std::uint64_t, std::uint64_t> claimed_;
  // The hashes of the plain encodings of the chunk being walked's values.
  std::unordered_set<std::uint64_t> chunk_values_;
  // Of the chunk being walked, when it is a map's key column: what the map's values are.
  std::optional<parquet_value_type> key_value_type_;
};

}  // namespace

Status walk_parquet_carried(std::string_view bytes, const parquet_carried_visitor& visit) {
  return walk_parquet_carried(bytes, parquet_limits{}, visit);
}

Status walk_parquet_carried(std::string_view bytes, const parquet_limits& limits,
                            const parquet_carried_visitor& visit, parquet_walk_work* work) {
  parquet_walk_work counted;
  return walker(bytes, limits, visit, work != nullptr ? *work : counted).run();
}

}  // namespace varnoke
