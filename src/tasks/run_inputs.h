// The inputs of one task run: every frozen object re-verified against the
// hashes stored with it, its records stamped with their `row_provenance`, in
// the order of the task's inputs. Runs on the run's thread and connection.
#pragma once

#include <string>

#include "common/json_value.h"
#include "common/result.h"
#include "workspace/sqlite_db.h"

namespace varnoke {

struct run_inputs {
  json_array rows;                          // every record with its "_provenance"
  json_value sources = json_value::array();  // each input's object meta, in input order
  bool synthetic = false;                    // some input holds the embedded synthetic example
};

// The `row_provenance` of the records of object `id` with meta `meta`.
json_value row_provenance(const std::string& id, const json_value& meta);

// The first failing test of the first failing input ends the load with its
// code ("missing_source_object", "missing_original_reference_only",
// "source_normalization_version_mismatch", "missing_original_object",
// "original_hash_mismatch", "normalized_hash_missing_or_mismatch",
// "record_must_be_object", "combined_row_budget_exceeded") or text.
Result<run_inputs> load_run_inputs(const std::string& home, sqlite_db& db, const json_array& input_ids);

}  // namespace varnoke
