/*
 * Stores one response as a workspace object by one of two routes. The configuration version and
 * the profile id go into the response's metadata first, so both routes carry them. For the
 * operation provider_file the raw body is written to a staging file and imported, with the
 * metadata nested in the import options; otherwise the parsed document is normalized into records
 * and ingested beside the raw body.
 */
#include "sources/source_staging.h"

#include <unistd.h>

#include "common/text_util.h"
#include "import/import_file.h"
#include "import/normalizer.h"
#include "workspace/object_store.h"
#include "workspace/original_file.h"

namespace varnoke {
namespace {

constexpr std::string_view kDefaultProviderFormat = "parquet";

// Removes the staging file however the import ended; a failure to remove is ignored.
struct staging_file {
  std::string path;
  ~staging_file() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Result<json_value> import_provider_file(const source_response& response, const json_value& config,
                                        const std::string& profile_id, const workspace_handle& ws) {
  const json_value& parameters = config["parameters"];
  const auto format = provider_file_format(parameters);
  if (!format) return fail("unsupported_provider_file_format");

  // A fresh name per collection, written privately and moved into place
  // without replacing anything.
  const std::string name = std::string(kProviderStagingPrefix) + uuid_v4() + "." + *format;
  // Declared before the write with an empty path, so a failed write returns without unlinking a
  // name that this call did not create.
  staging_file staged;
  if (auto written = store_original(ws.home, name, response.raw_body, response.metadata["response_sha256"].as_string());
      !written)
    return fail(written.error());
  staged.path = ws.home + "/" + name;

  // A copy, since config is const; parameters that are no object, such as null, start from an
  // empty one. The three keys are set after the copy, so they are not taken from the
  // configuration.
  json_value options = parameters.is_object() ? parameters : json_value::object();
  options.set("provider", profile_id);
  options.set("source_type", "provider_download");
  options.set("upstream_metadata", response.metadata);
  // The staging file outlives this call: staged is destroyed only once import_file has returned.
  return import_file(ws, staged.path, options);
}

}  // namespace

std::optional<std::string> provider_file_format(const json_value& parameters) {
  const auto format = parameters["file_format"].if_string();
  if (!format) return std::string(kDefaultProviderFormat);
  if (*format == "csv" || *format == "json" || *format == "jsonl" || *format == "parquet") return *format;
  return std::nullopt;
}

Result<json_value> stage_source_response(source_response response, const json_value& config,
                                         const std::string& profile_id, const std::string& operation,
                                         const workspace_handle& ws) {
  response.metadata.set("config_version", config["version"]);
  response.metadata.set("connection_profile", profile_id);
  // A provider file's records come from its import, not from the normalizer.
  if (operation == "provider_file") return import_provider_file(response, config, profile_id, ws);
  // A statement of its own because the next one moves the metadata away, which the normalizer
  // still has to read.
  json_array records = normalize_source_response(response.document, response.metadata);
  return ingest_into_active_project(ws.home, response.raw_body, profile_id + "-" + operation + ".json",
                                    std::move(response.metadata), std::move(records));
}

}  // namespace varnoke
