// JSON lines: one strict JSON value per non-blank line. Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke {

// Splits at LF (a CR before the LF is dropped), skips lines that are empty or
// hold only Unicode white space, and reads every other line with the strict
// reader. Errors: "stream did not contain valid UTF-8"; "invalid_jsonl_line:" + n
// + ":" + the reader's text, n counting non-blank lines from 1; and
// "row_budget_exceeded" as soon as value max_rows + 1 was read. Each value goes
// to `row` as it is read.
Status read_jsonl_rows(std::string_view bytes, std::size_t max_rows,
                       const std::function<void(json_value&& row)>& row);

}  // namespace varnoke
