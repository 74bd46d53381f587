// An evidence package as the export lays it out, written by the tests' own ZIP
// writer (test_zip.h) and open to any change a test makes: the manifest, a
// report, and per object its original and normalized records, or a reference.
// Test code only.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/sha256.h"
#include "import/test_zip.h"

namespace varnoke::testing {

inline json_value strict_doc_or_throw(std::string_view text) {
  Result<json_value> v = parse_strict_json(text);
  if (!v) throw std::invalid_argument(std::string(text) + ": " + v.error());
  return std::move(*v);
}

struct test_package {
  json_value manifest = strict_doc_or_throw(R"({"schema":"varnoke-evidence-v1","kernel_version":"research-kernel-0.5.0",
                                "project":{"id":"p","name":"Lab","created_at":"t"},"objects":[],"tasks":[]})");
  std::optional<std::string> manifest_text;  // replaces the manifest's own text
  std::vector<test_zip_entry> entries;       // after manifest.json and report.html

  // An object whose original and records travel; answers its manifest entry.
  json_value& include(const std::string& id, const std::string& original, const std::string& records,
                      std::string_view meta = "{}") {
    entries.push_back({"objects/" + id, original});
    entries.push_back({"normalized/" + id + ".json", records});
    json_value o = json_value::object();
    o.set("object_id", id);
    o.set("sha256", sha256_hex(original));
    o.set("meta", strict_doc_or_throw(meta));
    o.set("raw_included", true);
    o.set("normalized_sha256", sha256_hex(records));
    o.set("frozen_reference_only", false);
    return objects().push_back(std::move(o)).as_array().back();
  }
  // An object described but not included.
  json_value& reference(const std::string& id, std::string_view meta = "{}") {
    json_value o = json_value::object();
    o.set("object_id", id);
    o.set("sha256", sha256_hex("original of " + id));
    o.set("meta", strict_doc_or_throw(meta));
    o.set("raw_included", false);
    o.set("frozen_reference_only", false);
    return objects().push_back(std::move(o)).as_array().back();
  }
  json_value& objects() { return manifest.as_object()["objects"]; }

  std::string zip() const {
    std::vector<test_zip_entry> all = {{"manifest.json", manifest_text.value_or(to_pretty_json(manifest))},
                                       {"report.html", "<!doctype html>"}};
    all.insert(all.end(), entries.begin(), entries.end());
    return build_test_zip(all);
  }
};

}  // namespace varnoke::testing
