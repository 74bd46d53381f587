#include "import/csv_reader.h"

#include "common/text_util.h"

namespace varnoke {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

csv_reader::csv_reader(std::string_view text) : text_(text) {
  if (text_.starts_with(kUtf8Bom)) pos_ = kUtf8Bom.size();
}

Result<bool> csv_reader::next(std::vector<std::string>& fields) {
  fields.clear();
  const std::size_t n = text_.size();
  // Skip lines that hold nothing at all.
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= n) return false;

  const std::size_t record_line = line_;
  std::string field;
  bool ended = false;
  while (!ended) {
    field.clear();
    if (pos_ < n && text_[pos_] == '"') {
      // Quoted field: runs to the closing quote; bytes after it up to the next
      // delimiter or record end belong to the field, as written.
      ++pos_;
      bool closed = false;
      while (pos_ < n) {
        const std::size_t q = text_.find('"', pos_);
        const std::size_t stop = q == std::string_view::npos ? n : q;
        for (std::size_t i = pos_; i < stop; ++i) {
          if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= stop || text_[i + 1] != '\n'))) ++line_;
        }
        field.append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
        if (pos_ >= n) break;
        if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        closed = true;
        break;
      }
      if (!closed) return fail("csv_unterminated_quote at line " + std::to_string(record_line));
    }
    // Unquoted bytes (or the tail after a closing quote) up to a delimiter or record end.
    std::size_t stop = pos_;
    while (stop < n && text_[stop] != ',' && text_[stop] != '\n' && text_[stop] != '\r') ++stop;
    field.append(text_.substr(pos_, stop - pos_));
    pos_ = stop;
    if (!is_valid_utf8(field)) {
      return fail("csv_invalid_utf8 at line " + std::to_string(record_line) + " field " +
                  std::to_string(fields.size() + 1));
    }
    fields.push_back(std::move(field));
    field = std::string();
    if (pos_ >= n) {
      ended = true;
    } else if (text_[pos_] == ',') {
      ++pos_;
    } else {
      if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
      ended = true;
    }
  }
  if (expected_ != 0 && fields.size() != expected_) {
    return fail("csv_field_count_mismatch at line " + std::to_string(record_line) + ": " +
                std::to_string(fields.size()) + " fields, expected " + std::to_string(expected_));
  }
  return true;
}

}  // namespace varnoke
