// Whether an object's bytes may leave the workspace in an evidence package:
// redaction would change nothing in its records, nor in its original as the
// original's own reading sees it, whatever the meta's label says. A package's
// meta and records need not come from its original, so neither stands for it.
// Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "common/json_value.h"

namespace varnoke {

// True when redaction would change nothing in the value, no member name
// looks like a secret, and every text in it, member names included, is clean
// (see text_is_clean), a text that could hold a member name judged by this
// same rule eight levels deep at most. Only then may bytes that hold the
// value travel.
bool value_is_clean(const json_value& value);

// The text rule. A text that is not UTF-8 is binary, and clean unless it holds
// a name that redaction acts on, in any case. A text could hold a member name
// when a brace is followed anywhere after it by a double quote, or by a single
// quote that is no apostrophe within a word, or when it holds an escape \",
// \' or \u with four hex digits; such a text is clean only when it reads
// strictly as a whole and its reading is clean by value_is_clean. Every other
// text ("Funding {8h} doesn't apply", C:\data\books.csv) is clean.
bool text_is_clean(std::string_view text);

// The value with every text that is not clean by text_is_clean written as
// "[redacted]": a string in its place, and a member whose name is not clean
// as the one member "[redacted]" holding "[redacted]". For the texts that
// leave the workspace beside the originals (the manifest, the reports).
json_value redact_unclean_texts(json_value value);

// True when the meta has the original read by the strict JSON reader: no
// `file_format`, or exactly "json".
bool reads_as_strict_json(const json_value& meta);

// True when the original's own reading is clean by value_is_clean, the reading
// judging every name and text each format carries, and the label's own
// derivation of the records (with the meta as the import options) succeeds:
// - no `file_format`, or exactly "json": the strict reader's document;
// - exactly "jsonl" or "ndjson": every JSON-lines row, each an object;
// - exactly "csv": every header name, judged as a member name (one that
//   redaction acts on counts as changed, rows or none) and as a text, every
//   field of every later record as a text, and every record derived again;
// - exactly "parquet": every row as the file's reader gives it, every record
//   derived again, and every name and text that the file carries, in any part
//   of it, as walk_parquet_carried gives them (a file with a part it cannot
//   judge is not clean);
// - any other label, the known ones in another letter case, or a label that
//   is not a string: never.
// Whatever the label, an original that also reads as strict JSON or as JSON
// lines, past a byte-order mark, is judged by that reading too, and one that
// opens and closes with "PAR1" is judged as Parquet. An original that does
// not read the way its label says cannot be shown clean.
bool original_reading_is_clean(std::string_view original, const json_value& meta);

}  // namespace varnoke
