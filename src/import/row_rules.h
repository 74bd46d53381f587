// The per-row rules that turn one raw row of an imported file into a normalized
// record, driven by the import options (or a stored object meta in an upgrade).
// Safe from any thread.
#pragma once

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

// What the rules read of the options; options that are not an object with at
// least one member contribute nothing.
struct row_rule_options {
  const json_value* mapping = nullptr;    // an object, else none
  const json_value* constants = nullptr;  // an object, else none
  json_value venue;                       // a copy of the options' venue, null when absent
  bool compact_profile = false;           // `profile` is exactly "marketlens_compact"

  static row_rule_options from(const json_value& options);
};

// Applies rules 0 to 7 in order to one row; fails with "record_must_be_object"
// for a row that is not an object.
Status apply_row_rules(json_value& row, const row_rule_options& options);

}  // namespace varnoke
