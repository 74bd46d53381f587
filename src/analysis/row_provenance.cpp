/*
 * Writes a row's origin as a compact JSON array and puts rows in time order. read_row_provenance
 * looks up the members and leaves the formatting to append_row_provenance, which callers holding
 * the members can use directly. Both sorts share one timestamp rule and one comparison, so they
 * order the same rows alike.
 */
#include "analysis/row_provenance.h"

#include <algorithm>

#include "analysis/json_read.h"

namespace varnoke::analysis {
namespace {

// The provenance object, or null when the row has none (or not an object).
const json_value& provenance_of(const json_value& row) {
  // Static because the function returns a reference; a local null would be gone by the time the
  // caller reads it.
  static const json_value kNull;
  const json_value& p = row["_provenance"];
  return p.is_object() ? p : kNull;
}

// Rows without a time first, then ascending time.
bool time_before(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  // Two untimed rows compare false both ways and so count as equal, which a strict ordering needs
  // and which lets the stable sort keep their input order.
  if (!b) return false;
  if (!a) return true;
  return *a < *b;
}

}  // namespace

std::string read_row_provenance(const json_value& row) {
  const json_value& provenance = provenance_of(row);
  std::string out;
  append_row_provenance(out, row["stream_id"], provenance["provider"], provenance["source_type"],
                        provenance["stream"]);
  return out;
}

void append_row_provenance(std::string& out, const json_value& stream_id, const json_value& provider,
                           const json_value& source_type, const json_value& stream) {
  out += '[';
  append_compact_json(out, provider);
  out += ',';
  append_compact_json(out, source_type);
  out += ',';
  // Any text wins here, even an empty one; a stream_id that is a number falls through to the
  // provenance stream.
  if (const auto text = stream_id.if_string()) {
    append_json_string(out, *text);
  } else if (const auto text = stream.if_string()) {
    append_json_string(out, *text);
  } else {
    append_json_string(out, "unscoped");
  }
  out += ']';
}

std::optional<std::int64_t> row_timestamp_ms(const json_value& row) {
  return row_timestamp_ms(row["ts_ms"], row["source_time_ms"]);
}

std::optional<std::int64_t> row_timestamp_ms(const json_value& ts_ms, const json_value& source_time_ms) {
  if (auto t = json_i64(ts_ms)) return t;
  return json_i64(source_time_ms);
}

void sort_rows_by_time(json_array& rows) {
  // Reads each time once and sorts small pairs instead of whole JSON rows.
  std::vector<std::pair<std::optional<std::int64_t>, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(row_timestamp_ms(rows[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return time_before(a.first, b.first); });
  json_array sorted;
  sorted.reserve(rows.size());
  // Every index appears once in the keys, so no row is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
  rows = std::move(sorted);
}

void sort_rows_by_time(std::vector<const json_value*>& rows) {
  // Reads the times again at each comparison and dereferences both pointers, so none may be null.
  std::stable_sort(rows.begin(), rows.end(), [](const json_value* a, const json_value* b) {
    return time_before(row_timestamp_ms(*a), row_timestamp_ms(*b));
  });
}

}  // namespace varnoke::analysis
