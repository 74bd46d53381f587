// "task_preflight": the module, its parameters and the chosen objects checked
// before anything is frozen. Every selected object's records and original are
// re-hashed on every call. Writes nothing.
#include <array>
#include <set>
#include <span>
#include <vector>

#include "common/sha256.h"
#include "common/time_text.h"
#include "import/record_model.h"
#include "tasks/analysis_kernel.h"
#include "tasks/module_registry.h"
#include "tasks/stored_inputs.h"
#include "tasks/task_actions.h"

namespace varnoke {
namespace {

// Limits an explicit input_ids array; a request without one selects the whole project and is not
// held to it.
constexpr std::size_t kMaxSelectedInputs = 500;
constexpr std::string_view kScope =
    "Local integrity and record compatibility only; no source authenticity, semantic completeness or profit "
    "certification.";

// The rowid settles ties between equal created_at values. The plan's objects and input_ids follow
// this order, so it has to be the same on each call.
constexpr std::string_view kProjectObjectsSql =
    "SELECT o.sha,o.name,o.meta FROM objects o JOIN links l ON l.sha=o.sha WHERE l.project=? "
    "ORDER BY o.created_at ASC,o.rowid ASC";
constexpr std::string_view kObjectRowsSql = "SELECT rows FROM objects WHERE sha=?";

// Kinds are filled from the front, because the first empty place ends the list.
struct module_kinds {
  std::string_view module;
  std::array<std::string_view, 3> kinds;  // unused places stay empty
};

// `module_record_kinds`: the record kinds each module can use ("combo" and any
// other id: none).
constexpr std::array<module_kinds, 9> kModuleRecordKinds{{
    {"economics", {"economic_evidence"}},
    {"prediction", {"book", "delta", "rule"}},
    {"rewards", {"book", "reward"}},
    {"perps", {"funding", "perp_quote"}},
    {"ethfi", {"cash_balance", "cash_flow"}},
    {"xstocks", {"equity_quote"}},
    {"weather", {"forecast_label"}},
    {"history", {"book", "delta"}},
    {"negrisk", {"payoff"}},
}};

// For "rewards" the count stops at 2 of the 3 places, giving {book, reward}. The span points into
// the constant table, so it stays valid after the return; an id without a row gives an empty span.
std::span<const std::string_view> module_record_kinds(std::string_view module) {
  for (const module_kinds& row : kModuleRecordKinds) {
    if (row.module != module) continue;
    std::size_t n = 0;
    while (n < row.kinds.size() && !row.kinds[n].empty()) ++n;
    return {row.kinds.data(), n};
  }
  return {};
}

struct project_object {
  std::string id, name, meta;
};

// Lists id, name and meta of the project's objects, without their rows. A failing step or column
// fails the whole list, so a caller does not mistake a part of the project for all of it.
Result<std::vector<project_object>> project_objects(sqlite_db& db, const std::string& project) {
  Result<sqlite_stmt> stmt = db.prepare(kProjectObjectsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, project); !b) return fail(b.error());
  std::vector<project_object> out;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    Result<std::string> id = stmt->column_text(0);
    Result<std::string> name = stmt->column_text(1);
    Result<std::string> meta = stmt->column_text(2);
    if (!id) return fail(id.error());
    if (!name) return fail(name.error());
    if (!meta) return fail(meta.error());
    out.push_back({std::move(*id), std::move(*name), std::move(*meta)});
  }
}

// The selected ids: every project object without `input_ids`, else the
// array's texts, each once and each an object of the project.
Result<std::set<std::string, std::less<>>> select_inputs(const std::vector<project_object>& objects,
                                                         const std::optional<json_value>& input_ids) {
  std::set<std::string, std::less<>> in_project;
  for (const project_object& o : objects) in_project.insert(o.id);
  // Absent and empty differ: without input_ids the whole project is selected, while an empty array
  // gives an empty set, which the plan reports as no_inputs_selected.
  if (!input_ids) return in_project;
  const json_array* ids = input_ids->if_array();
  if (ids == nullptr) return fail("invalid_input_selection");
  // 500 ids pass and 501 are refused, before a single element is looked at.
  if (ids->size() > kMaxSelectedInputs) return fail("input_selection_budget_exceeded");
  std::set<std::string, std::less<>> selected;
  for (const json_value& element : *ids) {
    const auto id = element.if_string();
    if (id == nullptr) return fail("invalid_input_selection");
    // `selected` holds only ids that passed both tests. A project object named twice is therefore
    // a duplicate, while a foreign id named twice already fails at its first place as not in the
    // project.
    if (selected.contains(*id)) return fail("duplicate_input_selection");
    if (!in_project.contains(*id)) return fail("selected_source_not_in_project");
    selected.insert(*id);
  }
  return selected;
}

// Fetches the rows of one object at a time, so that unselected objects are not read and the texts
// of a large project are not all held at once.
Result<std::string> object_rows_text(sqlite_db& db, const std::string& id) {
  Result<sqlite_stmt> stmt = db.prepare(kObjectRowsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_text(1, id); !b) return fail(b.error());
  Result<bool> row = stmt->step();
  if (!row) return fail(row.error());
  // The object was listed a moment ago, but it can be gone by the time of this second query.
  if (!*row) return fail(std::string(kNoRowsText));
  return stmt->column_text(0);
}

// The integrity errors of one object, in the order they are tested.
json_value integrity_errors(const std::string& home, const project_object& object, const json_value& meta,
                            const std::string& rows_text, const json_array& records) {
  json_value errors = json_value::array();
  // A reference-only object gets this one code in place of the version, hash and original tests.
  // The record test at the end still applies to it.
  if (is_reference_only(meta)) {
    errors.push_back("missing_original_reference_only");
  } else {
    // These tests do not stop at the first failure as load_input does: an object with an old
    // version and changed rows text reports both codes.
    if (!member_text_is(meta, "normalized_version", kNormalizedVersion)) {
      errors.push_back("source_normalization_version_mismatch");
    }
    if (!member_text_is(meta, "normalized_sha256", sha256_hex(rows_text))) {
      errors.push_back("normalized_hash_missing_or_mismatch");
    }
    // An original that cannot be read, for any reason, is missing here.
    const original_read original = read_original(home, object.id);
    if (original.verdict == original_verdict::missing || original.verdict == original_verdict::unreadable) {
      errors.push_back("missing_original_object");
    } else if (original.verdict == original_verdict::too_large ||
               !member_text_is(meta, "raw_sha256", sha256_hex(original.bytes))) {
      errors.push_back("original_hash_mismatch");
    }
  }
  // One code per object, however many of its records are not objects.
  for (const json_value& record : records) {
    if (!record.is_object()) {
      errors.push_back("record_must_be_object");
      break;
    }
  }
  return errors;
}

// Counts records whose kind is text and in `kinds`, each at most once. With {book, delta}, records
// of the kinds book, book and rule give 2; with no kinds the count is 0.
std::size_t count_compatible(const json_array& records, std::span<const std::string_view> kinds) {
  std::size_t n = 0;
  for (const json_value& record : records) {
    const auto kind = record.is_object() ? record["kind"].if_string() : nullptr;
    if (kind == nullptr) continue;
    for (std::string_view k : kinds) {
      if (*kind == k) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// One plan object; a stored text that does not read fails the whole check.
Result<json_value> check_object(const std::string& home, sqlite_db& db, const project_object& object,
                                std::span<const std::string_view> kinds) {
  Result<std::string> rows_text = object_rows_text(db, object.id);
  if (!rows_text) return fail(rows_text.error());
  Result<json_value> meta = parse_strict_json(object.meta);
  if (!meta) return fail(meta.error());
  Result<json_value> records = parse_strict_json(*rows_text);
  if (!records) return fail(records.error());
  if (!records->is_array()) return fail(std::string(kRecordsNotArray));
  const json_array& list = records->as_array();

  const std::size_t compatible = count_compatible(list, kinds);
  json_value warnings = json_value::array();
  // Only a warning here, because other selected objects may supply the compatible records. The
  // plan gets an error of the same name when the sum over all of them is 0.
  if (compatible == 0) warnings.push_back("no_compatible_records");
  if (member_text_is(*meta, "provider", kSyntheticProvider)) warnings.push_back("synthetic_data");

  json_value entry = json_value::object();
  entry.set("compatible_rows", compatible);
  // Takes the rows text as well as the parsed list: the hash covers the stored bytes, the record
  // test the values.
  entry.set("errors", integrity_errors(home, object, *meta, *rows_text, list));
  entry.set("name", object.name);
  entry.set("object_id", object.id);
  entry.set("provider", (*meta)["provider"]);
  entry.set("row_count", list.size());
  entry.set("venue", (*meta)["venue"]);
  entry.set("warnings", std::move(warnings));
  return entry;
}

// Without an object_id the error concerns the plan as a whole; task_preflight adds the id to those
// that come from a single object.
json_value issue(std::string_view code) {
  json_value e = json_value::object();
  e.set("code", code);
  return e;
}

}  // namespace

Result<json_value> task_preflight(const workspace_handle& ws, const std::string& module,
                                  const json_value& parameters, const std::optional<json_value>& input_ids) {
  // A request that cannot be checked, such as one with bad parameters, an unknown module or an
  // invalid selection, ends with an error text. Integrity findings and blocks on the module are
  // gathered in the plan's errors instead, so that one call shows them together.
  if (auto valid = validate_analysis_parameters(parameters); !valid) return fail(valid.error());
  const json_value descriptor = find_module_descriptor(module);
  if (descriptor.is_null()) return fail("unknown_module");
  Result<std::string> project = active_project_id(ws.home);
  if (!project) return fail(project.error());
  Result<sqlite_db> db = open_connection(ws.home);
  if (!db) return fail(db.error());
  Result<std::vector<project_object>> objects = project_objects(*db, *project);
  if (!objects) return fail(objects.error());
  auto selected = select_inputs(*objects, input_ids);
  if (!selected) return fail(selected.error());
  const std::span<const std::string_view> kinds = module_record_kinds(module);

  json_value plan_objects = json_value::array();
  json_value plan_ids = json_value::array();
  json_value errors = json_value::array();
  std::uint64_t total_rows = 0;
  std::uint64_t compatible_rows = 0;
  // Walks the project's list and not the selected set, which is sorted by id; this keeps the plan
  // in the order of the query.
  for (const project_object& object : *objects) {
    if (!selected->contains(object.id)) continue;
    Result<json_value> entry = check_object(ws.home, *db, object, kinds);
    if (!entry) return fail(entry.error());
    total_rows += (*entry)["row_count"].as_u64().value_or(0);
    compatible_rows += (*entry)["compatible_rows"].as_u64().value_or(0);
    // The codes are copied up to the plan, with the object's id, before the entry is moved into
    // plan_objects below.
    for (const json_value& code : (*entry)["errors"].as_array()) {
      json_value e = issue(code.as_string());
      e.set("object_id", object.id);
      errors.push_back(std::move(e));
    }
    plan_ids.push_back(object.id);
    plan_objects.push_back(std::move(*entry));
  }

  // An empty selection yields two errors, this one and no_compatible_records, since its compatible
  // count is 0 as well.
  if (selected->empty()) errors.push_back(issue("no_inputs_selected"));
  // The same bound as in load_input: a total equal to kMaxAnalysisRows passes. The sum includes
  // rows that the module cannot use.
  if (total_rows > kMaxAnalysisRows) errors.push_back(issue("combined_row_budget_exceeded"));
  if (compatible_rows == 0) errors.push_back(issue("no_compatible_records"));
  // For combo this comes together with no_compatible_records, because no record kinds are listed
  // for it.
  if (member_text_is(descriptor, "status", kAwaitingEvidence)) errors.push_back(issue("module_awaiting_evidence"));
  Result<json_value> preferences = read_preferences(ws.home);
  if (!preferences) return fail(preferences.error());
  const json_value& switch_value = (*preferences)["modules"][module];
  // Only an explicit false switches a module off; a missing or non-boolean preference leaves it
  // on.
  if (switch_value.is_bool() && !switch_value.as_bool()) errors.push_back(issue("module_disabled"));
  // Consent has to be the JSON value true: a missing member, the text "true" or the number 1 does
  // not count.
  if (module == "ethfi" && !parameters["account_consent"].is_true()) {
    errors.push_back(issue("account_consent_required"));
  }

  json_value plan = json_value::object();
  plan.set("project_id", *project);
  plan.set("module", module);
  plan.set("checked_at", now_rfc3339());
  plan.set("objects", std::move(plan_objects));
  plan.set("input_ids", std::move(plan_ids));
  plan.set("total_rows", total_rows);
  plan.set("compatible_rows", compatible_rows);
  // Read before the next statement moves the errors away. Warnings have no part in it.
  plan.set("can_prepare", errors.size() == 0);
  plan.set("errors", std::move(errors));
  plan.set("scope", kScope);
  return plan;
}

}  // namespace varnoke
