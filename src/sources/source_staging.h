// Staging: one successful response becomes a stored object of the active
// project, tied to its connection profile and configuration version. A
// provider's data file goes through a private staging file in the workspace
// home and the ordinary file import. Runs outside any transaction.
#pragma once

#include <string>

#include "common/json_value.h"
#include "common/result.h"
#include "sources/source_response.h"
#include "workspace/workspace.h"

namespace varnoke {

// The ingest's or the import's answer ({object_id, sha256, name, row_count, meta}) or an error text.
Result<json_value> stage_source_response(source_response response, const json_value& config,
                                         const std::string& profile_id, const std::string& operation,
                                         const workspace_handle& ws);

// The staging file's format from `parameters.file_format`; none for an unsupported one.
std::optional<std::string> provider_file_format(const json_value& parameters);

}  // namespace varnoke
