/*
 * Turns the ids of a task's inputs into the rows and source metas of one run. For each id,
 * load_input reads the stored rows and meta from the database, compares the original file and the
 * rows text with the hashes in the meta, and then appends to a run_inputs shared by all inputs.
 * The first failure ends the whole load, so a caller gets the complete set or an error, not a part
 * of it.
 */
#include "tasks/run_inputs.h"

#include <cstring>

#include "common/sha256.h"
#include "import/record_model.h"
#include "tasks/analysis_kernel.h"
#include "tasks/stored_inputs.h"

namespace varnoke {
namespace {

constexpr std::string_view kObjectSql = "SELECT rows,meta FROM objects WHERE sha=?";
constexpr std::string_view kMissingSource = "missing_source_object";

struct stored_object {
  std::string rows, meta;
};

Result<stored_object> read_object(sqlite_db& db, const std::string& id) {
  // No row, or any failure of the query, means the object is not there to run.
  Result<sqlite_stmt> stmt = db.prepare(kObjectSql);
  if (!stmt || !stmt->bind_text(1, id)) return fail(std::string(kMissingSource));
  Result<bool> row = stmt->step();
  if (!row || !*row) return fail(std::string(kMissingSource));
  Result<std::string> rows = stmt->column_text(0);
  Result<std::string> meta = stmt->column_text(1);
  if (!rows || !meta) return fail(std::string(kMissingSource));
  return stored_object{std::move(*rows), std::move(*meta)};
}

// One input's records, verified and stamped, appended to `out`.
Status load_input(const std::string& home, sqlite_db& db, const std::string& id, run_inputs& out) {
  Result<stored_object> object = read_object(db, id);
  if (!object) return fail(object.error());
  Result<json_value> meta = parse_json(object->meta);
  if (!meta) return fail(meta.error());
  // Tested before the original is looked for, so such an object reports this code and not
  // missing_original_object.
  if (is_reference_only(*meta)) return fail("missing_original_reference_only");
  if (!member_text_is(*meta, "normalized_version", kNormalizedVersion)) {
    return fail("source_normalization_version_mismatch");
  }
  {
    // Scoped so that the bytes of the original are released before the records are parsed.
    const original_read original = read_original(home, id);
    switch (original.verdict) {
      case original_verdict::missing:
        return fail("missing_original_object");
      case original_verdict::unreadable:
        return fail(std::strerror(original.error));
      case original_verdict::too_large:
        // Past the size limit the file cannot be the stored original, so it counts as a mismatch
        // without being hashed.
        return fail("original_hash_mismatch");
      case original_verdict::read:
        break;
    }
    if (!member_text_is(*meta, "raw_sha256", sha256_hex(original.bytes))) return fail("original_hash_mismatch");
  }
  // The text is hashed as stored; writing parsed records out again could change bytes and with
  // them the digest.
  if (!member_text_is(*meta, "normalized_sha256", sha256_hex(object->rows))) {
    return fail("normalized_hash_missing_or_mismatch");
  }
  Result<json_value> records = parse_json(object->rows);
  if (!records) return fail(records.error());
  if (!records->is_array()) return fail(std::string(kRecordsNotArray));
  json_array& list = records->as_array();

  const json_value provenance = row_provenance(id, *meta);
  for (json_value& record : list) {
    if (!record.is_object()) return fail("record_must_be_object");
    record.set("_provenance", provenance);  // replaces one the stored record carries
  }
  // Counts the rows of earlier inputs too and is tested before this input appends any. A sum equal
  // to kMaxAnalysisRows still passes.
  if (out.rows.size() + list.size() > kMaxAnalysisRows) return fail("combined_row_budget_exceeded");
  out.rows.reserve(out.rows.size() + list.size());
  for (json_value& record : list) out.rows.push_back(std::move(record));
  if (member_text_is(*meta, "provider", kSyntheticProvider)) out.synthetic = true;
  // Moved from here, so this has to stay behind the last read of the meta.
  out.sources.push_back(std::move(*meta));
  return {};
}

}  // namespace

json_value row_provenance(const std::string& id, const json_value& meta) {
  json_value stream;
  // A member that is not text is passed over: a stream_id of 7 beside a config_version "cfg-3"
  // gives "cfg-3".
  if (meta["stream_id"].is_string()) {
    stream = meta["stream_id"];
  } else if (meta["config_version"].is_string()) {
    stream = meta["config_version"];  // the connection profile version collection wrote
  } else {
    stream = id;
  }
  json_value p = json_value::object();
  p.set("object_id", id);
  p.set("provider", meta["provider"]);
  p.set("source_type", meta["source_type"]);
  p.set("stream", std::move(stream));
  p.set("received_at", meta["received_at"]);
  return p;
}

Result<run_inputs> load_run_inputs(const std::string& home, sqlite_db& db, const json_array& input_ids) {
  run_inputs out;
  for (const json_value& id : input_ids) {
    if (auto loaded = load_input(home, db, id.as_string(), out); !loaded) return fail(loaded.error());
  }
  return out;
}

}  // namespace varnoke
