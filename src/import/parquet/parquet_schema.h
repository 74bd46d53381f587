// The schema tree of a Parquet file: groups and leaf columns with their
// definition and repetition levels, and for each leaf the JSON conversion
// its annotations call for. Types the value table does not cover are refused
// here, before any page is read.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "import/parquet/parquet_metadata.h"

namespace varnoke::parquet {

// How a leaf's physical values become JSON. The rows never hold `raw_bytes`:
// a reader that must judge what byte arrays hold (those the rows show as
// Base64 or as nulls) reads them as they stand, UTF-8 or not.
enum class value_kind {
  boolean, int32, uint32, int64, uint64, float16, float32, float64,
  decimal, string, base64, date, time_millis, time_micros, timestamp_millis,
  timestamp_micros, always_null, raw_bytes
};

enum class group_kind { plain, list, map };

struct schema_node {
  std::string name;
  repetition rep = repetition::required;
  bool is_leaf = false;
  physical_type type = physical_type::boolean;
  int type_length = 0;
  value_kind kind = value_kind::boolean;
  int decimal_scale = 0, decimal_precision = 0;
  group_kind group = group_kind::plain;
  int def_level = 0;  // levels counted from the root down to this node, inclusive
  int rep_level = 0;
  std::vector<int> children;  // node indices
  int leaf_begin = 0, leaf_end = 0;  // the leaf columns below (or at) this node
  int parent = -1;
};

struct schema_tree {
  static constexpr int kMaxDepth = 48;
  std::vector<schema_node> nodes;  // nodes[0] is the root
  std::vector<int> leaves;         // node index of each leaf column, in column order
};

Result<schema_tree> build_schema(const std::vector<schema_element>& elements);

// Whether `path` names the node, from the first level below the root. Walks the
// parents instead of keeping a path per node, whose copies could grow with the
// square of a hostile schema's depth.
bool path_matches(const schema_tree& t, int node, const std::vector<std::string>& path);

}  // namespace varnoke::parquet
