/*
 * Turns one path and its options into the answer of a store write. The size check comes first,
 * then the extension picks the route: a "zip" goes straight to the restore, while other files are
 * read under a cap, parsed record by record into one rows text and passed to the ingest with their
 * metadata. Each step returns its error at once and the ingest comes last, so a file that fails to
 * parse never reaches the store.
 */
#include "import/import_file.h"

#include <algorithm>

#include "common/text_util.h"
#include "common/time_text.h"
#include "import/evidence_restore.h"
#include "import/file_bytes.h"
#include "import/parse_import_file.h"
#include "workspace/object_store.h"

namespace varnoke {
namespace {

// Answers both the size check and the capped read, so a file that grows between the two gives the
// same text.
constexpr std::string_view kFileBudgetError = "file_budget_50mb_exceeded";
// Room for the rows text at first; a file's rows text is rarely more than twice its size.
constexpr std::size_t kInitialRowsTextBytes = 64 * 1024;

constexpr std::string_view kQualityNotes[] = {
    "User imported; schema parsing is not independent source verification.",
    "Parquet IEEE floating values use their JSON decimal representation; original bytes are preserved.",
    "Marketlens compact snapshots may fold updates; millisecond-continuous books and queue fills are not asserted.",
};

// The last path component, ignoring trailing separators and "." components;
// none for a path that ends in ".." or has no component at all.
std::optional<std::string_view> file_name_of(std::string_view path) {
  // Each turn drops trailing separators and then at most one "." component: "/d/x/./" becomes
  // "/d/x/." and then "/d/x/", which yields "x".
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(1);
      continue;
    }
    // Empty when the path was separators alone, since "/" is stripped to nothing inside the turn.
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

// An empty string counts as given and is kept; only an absent or non-string member takes the
// fallback.
std::string text_option(const json_value& options, std::string_view key, std::string_view fallback) {
  const auto s = options[key].if_string();
  return s ? *s : std::string(fallback);
}

json_value import_meta(const json_value& options, const std::string& extension) {
  json_value meta = json_value::object();
  meta.set("venue", text_option(options, "venue", "user_import"));
  meta.set("provider", text_option(options, "provider", "user_file"));
  meta.set("source_type", text_option(options, "source_type", "file"));
  meta.set("file_format", extension);
  meta.set("import_profile", options["profile"]);
  meta.set("upstream_metadata", options["upstream_metadata"]);
  meta.set("received_at", now_rfc3339());
  meta.set("license", text_option(options, "license", "unknown"));
  // Only a JSON true counts: the string "true" gives false. The type is tested before as_bool()
  // reads the value.
  meta.set("sensitive", options["sensitive"].is_bool() && options["sensitive"].as_bool());
  meta.set("mapping", options["mapping"]);
  meta.set("constants", options["constants"]);
  json_array quality;
  for (std::string_view note : kQualityNotes) quality.push_back(json_value(note));
  meta.set("quality", json_value(std::move(quality)));
  return meta;
}

}  // namespace

std::string import_extension(const std::string& path) {
  const std::optional<std::string_view> name = file_name_of(path);
  if (!name) return {};
  const std::size_t dot = name->rfind('.');
  // A leading dot starts a name, not an extension, so ".zip" is not taken for an evidence package.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name->substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  std::string lowered(ext);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// Checks the whole name, where import_extension checks only its own part: "bad\xFF.csv" is named
// "import" yet keeps the extension "csv".
std::string import_object_name(const std::string& path) {
  const std::optional<std::string_view> name = file_name_of(path);
  if (!name || !is_valid_utf8(*name)) return "import";
  return std::string(*name);
}

Result<json_value> import_file(const workspace_handle& ws, const std::string& path,
                               const json_value& options) {
  Result<std::uint64_t> size = file_size_of(path);
  if (!size) return fail(size.error());
  // Stands before the extension is looked at, so an oversized package is refused too.
  if (*size > kMaxImportFileBytes) return fail(std::string(kFileBudgetError));

  const std::string extension = import_extension(path);
  // An evidence package goes whole to the restore, which answers for the call.
  if (extension == "zip") return restore_evidence_package(ws.home, path);

  Result<large_bytes> bytes = read_file_large(path, kMaxImportFileBytes, std::string(kFileBudgetError));
  if (!bytes) return fail(bytes.error());

  // Each record is written into the rows text as soon as it is made; the
  // list of records is never held.
  object_rows rows;
  rows.reserve(std::max<std::size_t>(bytes->size() * 2, kInitialRowsTextBytes));
  // The callback hands nothing back, so adding a record cannot end the parse early.
  Status parsed =
      parse_import_records(bytes->view(), extension, options, [&rows](json_value& record) { rows.add(record); });
  if (!parsed) return fail(parsed.error());

  json_value meta = import_meta(options, extension);
  // The bytes and rows are moved from here; neither may be used afterwards.
  return ingest_rows_into_active_project(ws.home, std::move(*bytes), import_object_name(path), std::move(meta),
                                         std::move(rows));
}

}  // namespace varnoke
