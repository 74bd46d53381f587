// Test helpers of the export: a real workspace with objects and task rows
// written the way the store and a finished run leave them, the package read
// back by an independent reader (Python's zipfile), and a fingerprint of
// everything a restore could change.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "workspace/test_home.h"

namespace varnoke {
// Readable values in test failure messages.
inline void PrintTo(const json_value& v, std::ostream* os) { *os << to_compact_json(v); }
}  // namespace varnoke

namespace varnoke::testing {

struct export_home : open_home {
  std::string project() const;
  // Ingests into the active project; answers the object id.
  std::string add_object(const std::string& raw, const std::string& meta_json, const std::string& records_json,
                         const std::string& name = "data.json") const;
  // A task row of the active project, as a finished (or never run) task leaves it.
  void add_task(const std::string& module, const std::string& status, const std::string& inputs_json,
                const std::string& parameters_json, const std::optional<std::string>& result_json,
                const std::string& created_at) const;
  // A path in the temporary folder, outside the home.
  std::string path(const std::string& name) const { return tmp.dir() + "/" + name; }
  // Every row of projects, objects, links, tasks and settings.
  std::string db_fingerprint() const;
};

// Runs the independent reader over a package: see testdata/read_package.py.
json_value read_package_independently(const std::string& path);
// Every entry's name and whole inflated content, by the same reader.
std::vector<std::pair<std::string, std::string>> package_contents_independently(const std::string& path);

// The package's entry names in order, and the SHA-256 of each entry's content.
std::vector<std::string> entry_names(const json_value& package);
std::string entry_sha256(const json_value& package, const std::string& name);
// The entry's content read as UTF-8 text (small entries only).
std::string entry_text(const json_value& package, const std::string& name);

// The manifest of a Markdown export (the text between the fences) and of an
// HTML export (the text of the last pre element, unescaped).
json_value markdown_manifest(const std::string& path);
json_value html_manifest(const std::string& path);
// The manifest's entry of the object with that id.
const json_value& entry_for(const json_value& manifest, const std::string& id);

}  // namespace varnoke::testing
