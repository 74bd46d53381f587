// Settings, preferences and projects.
#include <cstdint>

#include "common/text_util.h"
#include "common/time_text.h"
#include "workspace/store_actions.h"
#include "workspace/store_internal.h"
#include "workspace/workspace.h"

namespace varnoke {

namespace {

// Counted in bytes of the trimmed name, so white space around a name uses none of it.
constexpr std::size_t kMaxProjectNameBytes = 200;
// Applies to the compact JSON text that is stored, so blanks in the text the caller sent do not
// count.
constexpr std::size_t kMaxPreferencesBytes = 16000;

constexpr const char* kActiveProjectSql = "SELECT value FROM settings WHERE key='active_project'";
constexpr const char* kWritePreferencesSql = "INSERT OR REPLACE INTO settings VALUES('preferences',?)";
constexpr const char* kReadPreferencesSql = "SELECT value FROM settings WHERE key='preferences'";
constexpr const char* kInsertProjectSql = "INSERT INTO projects VALUES(?,?,?)";
constexpr const char* kSetActiveProjectSql = "INSERT OR REPLACE INTO settings VALUES('active_project',?)";
constexpr const char* kCountProjectIdSql = "SELECT COUNT(*) FROM projects WHERE id=?";
constexpr const char* kActivateProjectSql = "UPDATE settings SET value=? WHERE key='active_project'";

// The Unicode White_Space characters. The zero width space U+200B is not among them, so a name
// made of it alone is not empty after trimming.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at `i` of well-formed UTF-8; sets its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { len = 1; return b; }
  // The lead byte gives the length: 0xF0 and up means four bytes, 0xE0 and up three, anything
  // lower two.
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text yields U+FFFD, which is no white space, so trimming
  // stops there and nothing past the end is read.
  if (i + n > s.size()) { len = 1; return 0xFFFD; }
  // The mask keeps the lead byte's payload bits, and each following byte adds six. For E3 80 80, n
  // is 3 and the mask 0x0F, so c goes 0x3, 0xC0, 0x3000, the ideographic space.
  std::uint32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return c;
}

// Strips leading and trailing Unicode white space.
std::string trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  // A text of nothing but white space leaves begin at its end, so this loop does not run and the
  // result is empty.
  while (end > begin) {
    // Characters are found backwards by stepping over continuation bytes (10xxxxxx) to the lead
    // byte: for E2 80 A8 start moves back two bytes.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    // The character must also end exactly at end. A blank followed by a stray continuation byte
    // decodes as a space of length one, and cutting it would drop the stray byte too.
    if (!is_unicode_space(decode_at(s, start, len)) || start + len != end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

// Absent text and text that does not parse both give null, so a caller cannot tell them apart.
// store_preferences parses directly instead, to pass the parse error on.
json_value json_or_null(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  auto parsed = parse_json(*text);
  return parsed ? std::move(*parsed) : json_value();
}

Result<std::string> active_project_id(const std::string& home) {
  auto db = open_connection(home);
  if (!db) return fail(db.error());
  auto stmt = db->prepare(kActiveProjectSql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRowsText));
  return stmt->column_text(0);
}

// Writes when a value is given, then in either case answers what the table holds, read over the
// same connection. Both checks come before the write, so a refused value leaves the stored
// preferences as they were.
Result<json_value> store_preferences(const std::string& home, const std::optional<json_value>& value) {
  auto db = open_connection(home);
  if (!db) return fail(db.error());
  if (value) {
    if (!value->is_object()) return fail("invalid_preferences");
    const std::string text = to_compact_json(*value);
    if (text.size() > kMaxPreferencesBytes) return fail("invalid_preferences");
    auto stmt = db->prepare(kWritePreferencesSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_text(1, text); !b) return fail(b.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
  }
  // A missing row or any failure to read it counts as no preferences stored.
  std::string stored = "{}";
  if (auto stmt = db->prepare(kReadPreferencesSql)) {
    if (auto row = stmt->step(); row && *row) {
      if (auto t = stmt->column_text(0)) stored = std::move(*t);
    }
  }
  // Stored text that does not parse fails the call, while any other JSON, even an array, is
  // returned as it stands.
  return parse_json(stored);
}

Result<json_value> read_preferences(const std::string& home) { return store_preferences(home, std::nullopt); }

Result<json_value> create_project(const std::string& home, const std::string& name) {
  const std::string trimmed = trim_unicode_space(name);
  // Checked after trimming and before the database is opened, so a refused name touches nothing.
  if (trimmed.empty() || trimmed.size() > kMaxProjectNameBytes) return fail("invalid_project_name");
  const std::string id = uuid_v4();
  auto db = open_connection(home);
  if (!db) return fail(db.error());
  const std::string created_at = now_rfc3339();
  {
    auto stmt = db->prepare(kInsertProjectSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
    if (auto b = stmt->bind_text(2, trimmed); !b) return fail(b.error());
    if (auto b = stmt->bind_text(3, created_at); !b) return fail(b.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
  }
  {
    // The new project becomes the active one, replacing whichever was active before.
    auto stmt = db->prepare(kSetActiveProjectSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
  }
  json_value out = json_value::object();
  out.set("id", id);
  out.set("name", trimmed);
  return out;
}

Result<json_value> preferences_action(const workspace_handle& ws, const json_value& payload) {
  std::optional<json_value> value;
  // Presence decides, not content: without the member this is a plain read, while an explicit null
  // is a value to store and is refused as not an object.
  if (payload.is_object() && payload.contains("value")) value = payload["value"];
  return store_preferences(ws.home, value);
}

Result<json_value> project_create_action(const workspace_handle& ws, const json_value& payload) {
  return create_project(ws.home, payload_text(payload, "name"));
}

Result<json_value> activate_project(const workspace_handle& ws, const json_value& payload) {
  const std::string id = payload_text(payload, "id");
  auto db = open_connection(ws.home);
  if (!db) return fail(db.error());
  auto count = query_int64(*db, kCountProjectIdSql, id);
  if (!count) return fail(count.error());
  // Checked before the update, so an unknown id leaves the active project unchanged.
  if (*count != 1) return fail("unknown_project");
  auto stmt = db->prepare(kActivateProjectSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  // Null on success: the caller learns only that the change was made, and no workspace state is
  // read for it.
  return json_value();
}

Result<json_value> project_activate_action(const workspace_handle& ws, const json_value& payload) {
  // The setting is written before the state is built, so the answer shows the new active project,
  // and an error from building it comes after the change.
  if (auto activated = activate_project(ws, payload); !activated) return activated;
  return written_workspace_state(ws);
}

}  // namespace varnoke
