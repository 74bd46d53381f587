/*
 * Sets up and inspects the data that export tests compare. The workspace methods store objects
 * through the ordinary ingest but insert task rows directly by SQL, both for the active project,
 * so one must be active first. Package checks run a Python script as a child process and parse the
 * JSON it prints; lookups by entry name then work on that parsed value without opening the package
 * again. The manifest helpers cut JSON out of Markdown or HTML by plain text searches.
 */
#include "export/export_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "build_config.h"
#include "common/text_util.h"
#include "workspace/object_store.h"
#include "workspace/workspace.h"

namespace varnoke::testing {

std::string export_home::project() const {
  auto id = active_project_id(home());
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

std::string export_home::add_object(const std::string& raw, const std::string& meta_json,
                                    const std::string& records_json, const std::string& name) const {
  auto stored = ingest_into_active_project(home(), raw, name, parse_or_die(meta_json),
                                           parse_or_die(records_json).as_array());
  if (!stored) throw std::runtime_error("ingest: " + stored.error());
  return (*stored)["object_id"].as_string();
}

void export_home::add_task(const std::string& module, const std::string& status, const std::string& inputs_json,
                           const std::string& parameters_json, const std::optional<std::string>& result_json,
                           const std::string& created_at) const {
  auto conn = db();
  auto stmt = conn.prepare(
      "INSERT INTO tasks(id,project,module,status,inputs,parameters,result,error,created_at,run_token) "
      "VALUES(?,?,?,?,?,?,?,NULL,?,NULL)");
  // A failed ASSERT_TRUE returns from this void method only, so the calling test runs on unless it
  // checks for fatal failures.
  ASSERT_TRUE(stmt) << stmt.error();
  const std::string id = uuid_v4();
  ASSERT_TRUE(stmt->bind_text(1, id));
  ASSERT_TRUE(stmt->bind_text(2, project()));
  ASSERT_TRUE(stmt->bind_text(3, module));
  ASSERT_TRUE(stmt->bind_text(4, status));
  ASSERT_TRUE(stmt->bind_text(5, inputs_json));
  ASSERT_TRUE(stmt->bind_text(6, parameters_json));
  ASSERT_TRUE(result_json ? stmt->bind_text(7, *result_json) : stmt->bind_null(7));
  // The error column is a literal NULL and takes no parameter number, so created_at, the ninth
  // column, is parameter 8.
  ASSERT_TRUE(stmt->bind_text(8, created_at));
  auto r = stmt->run();
  ASSERT_TRUE(r) << r.error();
}

std::string export_home::db_fingerprint() const {
  auto conn = db();
  std::string out;
  // In SQL, joining text with a NULL gives NULL, so result and error, which add_task can leave
  // NULL, pass through COALESCE. Sorting keeps the fingerprint independent of storage order.
  for (const char* sql :
       {"SELECT id||'|'||name||'|'||created_at FROM projects ORDER BY id",
        "SELECT sha||'|'||name||'|'||bytes||'|'||meta||'|'||rows||'|'||created_at FROM objects ORDER BY sha",
        "SELECT project||'|'||sha FROM links ORDER BY project,sha",
        "SELECT id||'|'||project||'|'||module||'|'||status||'|'||inputs||'|'||parameters||'|'||"
        "COALESCE(result,'-')||'|'||COALESCE(error,'-')||'|'||created_at FROM tasks ORDER BY id",
        "SELECT key||'|'||value FROM settings ORDER BY key"}) {
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) throw std::runtime_error(row.error());
      if (!*row) break;
      out += *stmt->column_text(0) + "\n";
    }
    // Written even for an empty table, so rows of neighbouring tables cannot run together.
    out += "--\n";
  }
  return out;
}

namespace {

// The flags are appended as they stand, so a non-empty value must begin with a space.
json_value run_package_reader(const std::string& path, const char* flags) {
  const std::string command = "python3 '" + std::string(VARNOKE_SOURCE_DIR) +
                              "/src/export/testdata/read_package.py' '" + path + "'" + flags;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  // popen succeeds once the shell starts; a missing interpreter or a failing script shows only in
  // this status.
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("read_package.py failed on " + path);
  return parse_or_die(text);
}

// The reader writes lower-case hexadecimal digits.
std::string from_hex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out(hex.size() / 2, '\0');
  // Two digits make one byte: "4a" gives 4 << 4 | 10, which is 0x4a.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

}  // namespace

json_value read_package_independently(const std::string& path) { return run_package_reader(path, ""); }

std::vector<std::pair<std::string, std::string>> package_contents_independently(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> contents;
  // Kept in a local because the loop's references point into it.
  const json_value package = run_package_reader(path, " --contents");
  for (const json_value& e : package["entries"].as_array()) {
    contents.emplace_back(e["name"].as_string(), from_hex(e["content_hex"].as_string()));
  }
  return contents;
}

std::vector<std::string> entry_names(const json_value& package) {
  std::vector<std::string> names;
  for (const json_value& e : package["entries"].as_array()) names.push_back(e["name"].as_string());
  return names;
}

namespace {
// The first match wins if names repeat. The reference points into the package, which must outlive
// it.
const json_value& entry_named(const json_value& package, const std::string& name) {
  for (const json_value& e : package["entries"].as_array()) {
    if (e["name"].as_string() == name) return e;
  }
  throw std::runtime_error("no entry " + name);
}
}  // namespace

std::string entry_sha256(const json_value& package, const std::string& name) {
  return entry_named(package, name)["sha256"].as_string();
}

std::string entry_text(const json_value& package, const std::string& name) {
  const json_value& text = entry_named(package, name)["text"];
  if (!text.is_string()) throw std::runtime_error("entry " + name + " is not small text");
  return text.as_string();
}

json_value markdown_manifest(const std::string& path) {
  const std::string md = read_file(path);
  const std::size_t open = md.find("```json\n");
  const std::size_t close = md.rfind("\n```\n");
  // The opening fence with its newline is 8 characters: found at 10, with the closing match at 40,
  // the JSON starts at 18 and runs for 22.
  return parse_or_die(md.substr(open + 8, close - open - 8));
}

json_value html_manifest(const std::string& path) {
  const std::string html = read_file(path);
  const std::size_t pre = html.rfind("<pre>");
  std::string text = html.substr(pre + 5, html.rfind("</pre>") - pre - 5);
  // The ampersand comes last: decoded first, &amp;lt; would turn into &lt; and then into a bare <.
  for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  }
  return parse_or_die(text);
}

const json_value& entry_for(const json_value& manifest, const std::string& id) {
  for (const json_value& e : manifest["objects"].as_array()) {
    // Compared as JSON values, so an object_id of another type simply does not match.
    if (e["object_id"] == json_value(id)) return e;
  }
  throw std::runtime_error("no manifest object " + id);
}

}  // namespace varnoke::testing
