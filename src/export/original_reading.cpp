#include "export/original_reading.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "common/text_util.h"
#include "import/csv_reader.h"
#include "import/jsonl_reader.h"
#include "import/object_rederive.h"
#include "import/parquet/parquet_reader.h"
#include "import/parquet/parquet_walk.h"
#include "workspace/key_rules.h"

namespace varnoke {
namespace {

// Embedded texts inside embedded texts are read this many levels deep (the
// import reads one); an original that goes deeper cannot be shown clean.
constexpr int kMaxEmbeddedLevels = 8;

constexpr std::string_view kRedactedText = "[redacted]";

bool judge(const json_value& value, int level);

bool is_letter(char32_t c) { return c != kReplacementCharacter && u_isalpha(static_cast<UChar32>(c)) != 0; }

// The code point that ends right before `at`, or U+FFFD.
char32_t code_point_before(std::string_view text, std::size_t at) {
  if (at == 0) return kReplacementCharacter;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto [c, length] = utf8_code_point_at(text, start);
  return start + length == at ? c : kReplacementCharacter;
}

// An apostrophe within a word ("doesn't", "l'été") quotes nothing.
bool stands_between_letters(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && is_letter(code_point_before(text, at)) &&
         is_letter(utf8_code_point_at(text, at + 1).first);
}

// The code unit of an escape \u with four hex digits at `at`, if one stands there.
std::optional<char32_t> unicode_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

// An escape that can stand for a quote to a reader of the text: \", \' or \u
// with four hex digits. Other backslashes (paths, regular expressions) cannot.
bool holds_quoting_escape(std::string_view text) {
  for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
       i = text.find('\\', i + 1)) {
    if (text[i + 1] == '"' || text[i + 1] == '\'' || unicode_escape_at(text, i)) return true;
  }
  return false;
}

// A text could hold a member name when a brace is followed anywhere after it
// by a double quote, or by a single one that is no apostrophe within a word:
// whatever stands between them (blanks of any kind, a comment, an unquoted
// name), a lenient reader or a reader of the text may take what follows for
// a name. Or when it holds an escape that stands for a quote.
bool may_hold_member_name(std::string_view text) {
  if (holds_quoting_escape(text)) return true;
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos) return false;
  for (std::size_t i = text.find_first_of("\"'", brace + 1); i != std::string_view::npos;
       i = text.find_first_of("\"'", i + 1)) {
    if (text[i] == '"' || !stands_between_letters(text, i)) return true;
  }
  return false;
}

// Bytes that are not UTF-8 are binary: a digest, an identifier, a picture.
// They count as changed only where they hold a name that redaction acts on,
// as they stand or as a lenient reader shows them (ill-formed sequences and
// NULs dropped, \u escapes of ASCII read).
std::string as_leniently_read(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const auto unit = unicode_escape_at(bytes, i); unit && *unit > 0 && *unit < 0x80) {
      out.push_back(static_cast<char>(*unit));
      i += 6;
      continue;
    }
    const auto [c, length] = utf8_code_point_at(bytes, i);
    const bool ill_formed = c == kReplacementCharacter && bytes.substr(i, length) != "\xEF\xBF\xBD";
    if (!ill_formed && c != 0) out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

bool binary_is_clean(std::string_view bytes) {
  return !holds_redacted_name(bytes) && !holds_redacted_name(as_leniently_read(bytes));
}

// A text that could hold a member name is clean only when it reads strictly as
// a whole and its reading is clean one level deeper; any other text is plain.
// A text that reads as an object or an array counts against the level bound
// whether or not it could hold a name.
bool text_is_clean(std::string_view text, int level) {
  if (!is_valid_utf8(text)) return binary_is_clean(text);
  const bool named = may_hold_member_name(text);
  // Without such a shape the text holds no name, and its strings, if it reads,
  // hold no quote, so they hold no text in turn: it stays within the bound.
  if (!named && level + 1 < kMaxEmbeddedLevels) return true;
  Result<json_value> strict = parse_strict_json(text);
  if (!strict) return !named;
  if (!named && !strict->is_object() && !strict->is_array()) return true;
  return level < kMaxEmbeddedLevels && judge(*strict, level + 1);
}

// Member names are texts too: one that is itself a JSON text can name a member.
bool texts_are_clean(const json_value& value, int level) {
  if (const json_object* members = value.if_object()) {
    for (const auto& [name, member] : *members) {
      if (!text_is_clean(name, level) || !texts_are_clean(member, level)) return false;
    }
  } else if (const json_array* elements = value.if_array()) {
    for (const json_value& element : *elements) {
      if (!texts_are_clean(element, level)) return false;
    }
  } else if (const auto text = value.if_string()) {
    return text_is_clean(*text, level);
  }
  return true;
}

bool judge(const json_value& value, int level) {
  return redaction_finds_nothing(value) && texts_are_clean(value, level);
}

// What the rows hold under a name that a walk gives alone: the key rules
// exempt some flags by the type of their value. A CSV row holds texts only.
json_value standing_for(const csv_carried&) { return {}; }
json_value standing_for(const parquet_carried& carried) {
  switch (carried.value_type) {
    case parquet_value_type::boolean: return json_value(false);
    case parquet_value_type::number: return json_value(0);
    case parquet_value_type::other: break;
  }
  return {};
}

// A name with the text it names, a name alone or a text alone, as a format's
// walk hands them over: a name with its text as an object of that one member
// (names may repeat), a name alone as a member holding what the rows hold
// under it (so a name that redaction acts on counts as changed), a text
// alone as an embedded text.
template <class Carried>
bool carried_is_clean(const Carried& carried) {
  json_value value = carried.text ? json_value(*carried.text) : standing_for(carried);
  if (carried.name) {
    json_value member = json_value::object();
    member.set(*carried.name, std::move(value));
    value = std::move(member);
  }
  return value_is_clean(value);
}

// Everything a format's walk hands over is clean, and the walk reached the end.
template <class Walk>
bool walk_is_clean(std::string_view original, const Walk& walk) {
  bool clean = true;
  const Status walked = walk(original, [&clean](const auto& carried) { clean = clean && carried_is_clean(carried); });
  return walked && clean;
}

bool strict_json_is_clean(std::string_view original) {
  Result<json_value> doc = parse_strict_json(original);
  return doc && value_is_clean(*doc);
}

// Every row clean (and, with `objects_only`, an object), or true when the
// bytes do not read as JSON lines (then `read` tells so).
bool json_lines_are_clean(std::string_view original, bool objects_only, bool& read) {
  bool clean = true;
  const Status status =
      read_jsonl_rows(original, std::numeric_limits<std::size_t>::max(), [&](json_value&& row) {
        clean = clean && (!objects_only || row.is_object()) && value_is_clean(row);
      });
  read = status.has_value();
  return !read || clean;
}

// The label's own reading: every row an object, as the import reads them.
bool json_lines_are_clean(std::string_view original) {
  bool read = false;
  return json_lines_are_clean(original, true, read) && read;
}

// Only a document whose first byte past the JSON blanks opens an object, an
// array or a string can hold a name or a text.
bool may_read_as_named_json(std::string_view original) {
  const std::size_t first = original.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos &&
         (original[first] == '{' || original[first] == '[' || original[first] == '"');
}

bool opens_a_container(std::string_view original) {
  const std::size_t first = original.find_first_not_of(" \t\n\v\f\r");
  return first != std::string_view::npos && (original[first] == '{' || original[first] == '[');
}

// Only a text whose first byte past the ASCII white space can start a JSON
// value, or may start Unicode white space, can read as JSON lines.
bool may_read_as_json_lines(std::string_view original) {
  const std::size_t first = original.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return false;
  const auto c = static_cast<unsigned char>(original[first]);
  return c >= 0x80 || c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
         c == 'f' || c == 'n';
}

// Whatever the label, bytes that also read as strict JSON, or as JSON lines,
// are judged by that reading too; a byte-order mark at the very start is
// passed over, as the CSV reader drops it. Bytes that read both ways read as
// the same one value, so after a strict reading the JSON-lines one adds
// nothing (nor does either add anything to the JSON and JSON-lines labels'
// own readings).
// Bytes that open an object or an array are JSON to a lenient reader of them,
// so they must read one of those two ways or they cannot be shown clean
// (their CSV cells can split a name from its value).
bool other_json_readings_are_clean(std::string_view original) {
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (original.starts_with(kUtf8Bom)) original.remove_prefix(kUtf8Bom.size());
  if (may_read_as_named_json(original)) {
    if (Result<json_value> doc = parse_strict_json(original)) return value_is_clean(*doc);
  }
  bool read = false;
  const bool clean = !may_read_as_json_lines(original) || json_lines_are_clean(original, false, read);
  return clean && (read || !opens_a_container(original));
}

// The records derived from the original again, with the meta as the import
// options: the options' mapping and constants can put other values under a
// row's names. A derivation that fails cannot show the original clean.
bool derived_records_are_clean(std::string_view original, const json_value& meta) {
  bool clean = true;
  const Status derived =
      rederive_records(original, meta, [&clean](const json_value& record) { clean = clean && value_is_clean(record); });
  return derived && clean;
}

// The same, with every row as the reader gives it judged besides the records.
bool rows_and_derived_records_are_clean(std::string_view original, const json_value& meta) {
  bool clean = true;
  const Status derived = rederive_records(
      original, meta, [&clean](const json_value& record) { clean = clean && value_is_clean(record); },
      [&clean](const json_value& row) { clean = clean && value_is_clean(row); });
  return derived && clean;
}

bool parquet_walk_is_clean(std::string_view original) {
  return walk_is_clean(original, [](std::string_view bytes, const parquet_carried_visitor& visit) {
    return walk_parquet_carried(bytes, visit);
  });
}

// Bytes that open and close with the format's magic are Parquet to any reader
// of them, whatever the label says.
bool framed_as_parquet(std::string_view original) {
  constexpr std::string_view kMagic = "PAR1";
  return original.starts_with(kMagic) && original.ends_with(kMagic);
}

bool parquet_reading_is_clean(std::string_view original) {
  Result<json_array> rows = read_parquet_rows(original);
  return rows && std::all_of(rows->begin(), rows->end(), value_is_clean) && parquet_walk_is_clean(original);
}

// The value with each text that is not clean written as the replacement.
void redact_unclean_texts_in(json_value& value) {
  if (json_object* members = value.is_object() ? &value.as_object() : nullptr) {
    bool renamed = false;
    for (auto it = members->begin(); it != members->end();) {
      if (text_is_clean(it->first, 0)) {
        redact_unclean_texts_in(it->second);
        ++it;
      } else {
        it = members->erase(it);
        renamed = true;
      }
    }
    // A name that may hold a secret takes its value with it.
    if (renamed) members->insert_or_assign(kRedactedText, json_value(kRedactedText));
  } else if (value.is_array()) {
    for (json_value& element : value.as_array()) redact_unclean_texts_in(element);
  } else if (const auto text = value.if_string(); text && !text_is_clean(*text, 0)) {
    value = json_value(kRedactedText);
  }
}

}  // namespace

bool value_is_clean(const json_value& value) { return judge(value, 0); }

bool text_is_clean(std::string_view text) { return text_is_clean(text, 0); }

json_value redact_unclean_texts(json_value value) {
  redact_unclean_texts_in(value);
  return value;
}

bool reads_as_strict_json(const json_value& meta) {
  if (!meta.contains("file_format")) return true;
  const auto format = meta["file_format"].if_string();
  return format != nullptr && *format == "json";
}

// Each reading judges every structure of its format that can carry a name or
// a text, and the label's own derivation of the records must succeed: the
// JSON document; every JSON-lines row; a CSV file's header names and fields,
// as its reader's walk hands them over; a Parquet file's rows and every name
// and text in any part of the file, as its reader's walk hands them over.
bool original_reading_is_clean(std::string_view original, const json_value& meta) {
  const auto format = meta["file_format"].if_string();
  const bool parquet = format != nullptr && *format == "parquet";
  if (!parquet && framed_as_parquet(original) && !parquet_reading_is_clean(original)) return false;
  if (reads_as_strict_json(meta)) return strict_json_is_clean(original) && derived_records_are_clean(original, meta);
  if (format == nullptr) return false;
  if (*format == "jsonl" || *format == "ndjson") {
    return json_lines_are_clean(original) && derived_records_are_clean(original, meta);
  }
  if (*format == "csv") {
    return other_json_readings_are_clean(original) && walk_is_clean(original, walk_csv_carried) &&
           derived_records_are_clean(original, meta);
  }
  if (parquet) {
    return other_json_readings_are_clean(original) && rows_and_derived_records_are_clean(original, meta) &&
           parquet_walk_is_clean(original);
  }
  return false;
}

}  // namespace varnoke
