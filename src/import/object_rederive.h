// A stored object's records derived again from its original the way its
// import or collection derived them: a file by its meta's `file_format`, with
// the meta standing for the import options; a collected response, whose meta
// names no format, normalized in the meta's context. Touches no storage; safe
// from any thread.
#pragma once

#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "import/parse_import_file.h"

namespace varnoke {

// Each record in order to `sink`, and, for a file, each row as its reader made
// it to `raw_row` before the per-row rules (see parse_import_records). Fails
// as the import or the strict reader would.
Status rederive_records(std::string_view original, const json_value& meta, const record_sink& sink,
                        const raw_row_observer& raw_row = {});

// The same records as a list.
Result<json_array> rederive_records(std::string_view original, const json_value& meta);

}  // namespace varnoke
