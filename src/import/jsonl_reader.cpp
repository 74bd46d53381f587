/*
 * Walks a byte buffer line by line, checks each line's encoding before decoding it for the blank
 * test, then parses it and hands the value to the callback. Rows reach the callback before later
 * lines are checked, so a failure can follow rows already delivered.
 */
#include "import/jsonl_reader.h"

#include "common/text_util.h"

namespace varnoke {
namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The line is valid UTF-8 already; decodes it and tests every character.
bool is_blank_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto [c, len] = utf8_code_point_at(line, i);
    if (!is_unicode_white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

Status read_jsonl_rows(std::string_view bytes, std::size_t max_rows,
                       const std::function<void(json_value&& row)>& row) {
  std::size_t position = 0;  // among non-blank lines
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    // Only a CR in front of a real LF is dropped; a last line without LF keeps its CR.
    if (end < bytes.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = next;

    if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    if (is_blank_line(line)) continue;
    ++position;
    Result<json_value> value = parse_strict_json(line);
    if (!value) return fail("invalid_jsonl_line:" + std::to_string(position) + ":" + value.error());
    // Checked after parsing: with max_rows 2, a malformed third line reports its syntax error, not
    // the budget.
    if (position > max_rows) return fail("row_budget_exceeded");
    row(std::move(*value));
  }
  return {};
}

}  // namespace varnoke
