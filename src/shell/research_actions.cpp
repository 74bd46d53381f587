#include "shell/research_actions.h"

#include <array>

#include "export/export_project.h"
#include "import/import_file.h"
#include "import/object_upgrade.h"
#include "shell/example_file.h"
#include "sources/source_catalog.h"
#include "tasks/module_registry.h"
#include "tasks/task_actions.h"
#include "sources/source_collect.h"
#include "sources/source_profiles.h"
#include "workspace/store_actions.h"

namespace varnoke {
namespace {

// A handler of another subsystem that takes the handle and reads the payload itself.
template <Result<json_value> (*Action)(const workspace_handle&, const json_value&)>
research_outcome store_action(const research_context& c) {
  return {Action(c.workspace, c.payload)};
}

// "project_activate": the snapshot after the change, or, for a caller that
// sends on only the outcome, the change alone (the snapshot is tens of MiB
// for a large project, and the page reloads it at once).
research_outcome project_activate_handler(const research_context& c) {
  if (c.use == answer_use::outcome_only) return {activate_project(c.workspace, c.payload)};
  return {project_activate_action(c.workspace, c.payload)};
}

research_outcome cancelled() {
  json_value answer = json_value::object();
  answer.set("cancelled", true);
  return {answer};
}

// The choosers' own titles are their actions' names in the language the user
// chose: the call's locale, else the one the workspace's preferences hold
// (member "locale"); Chinese only for exactly "zh", as the reports. Preferences
// that cannot be read leave the title in English: a title fails no action.
bool chooser_in_chinese(const research_context& c) {
  if (auto locale = payload_optional_text(c.payload, "locale")) return *locale == "zh";
  auto preferences = read_preferences(c.workspace.home);
  return preferences && payload_text(*preferences, "locale") == "zh";
}

// "import": the open dialog, the gate check after it, then the import. The
// payload's "locale" is read for the title only.
research_outcome import_action(const research_context& c) {
  auto path = c.dialogs.open_file(import_filter(), chooser_in_chinese(c) ? "导入" : "Import");
  if (!path) return cancelled();
  // A file chosen after the sign-in ended is not read.
  if (auto ok = c.gate.require_research_login(c.generation); !ok) return {fail(ok.error()), true};
  // The whole payload is the import options.
  return {import_file(c.workspace, *path, c.payload)};
}

// "load_example": the embedded example written into the home, then imported.
// The payload is not read; the file stays in the home.
research_outcome load_example_action(const research_context& c) {
  auto path = write_example_file(c.workspace.home);
  if (!path) return {fail(path.error()), true};
  return {import_file(c.workspace, *path, example_import_options())};
}

// "export": the format check before any dialog, the save dialog, the gate
// check after it, then the export.
research_outcome export_action(const research_context& c) {
  std::string format = payload_text(c.payload, "format");
  if (format != "html" && format != "md" && format != "zip") {
    return {fail("unsupported_export_format"), true};
  }
  auto path = c.dialogs.save_file(export_filter(format), "varnoke-research." + format,
                                  chooser_in_chinese(c) ? "导出" : "Export");
  if (!path) return cancelled();
  // Nothing is written once the sign-in ended.
  if (auto ok = c.gate.require_research_login(c.generation); !ok) return {fail(ok.error()), true};
  return {export_project(c.workspace, *path, format, payload_text(c.payload, "locale"),
                         payload_flag(c.payload, "include_raw"))};
}

// "registry": the module registry beside the source catalogue.
research_outcome registry_action(const research_context&) {
  json_value sources = json_value::array();
  for (const source_catalog_entry& entry : build_catalog_entries()) sources.push_back(serialize_catalog_entry(entry));
  json_value answer = json_value::object();
  answer.set("modules", module_registry());
  answer.set("sources", std::move(sources));
  return {answer};
}

research_outcome task_preflight_action(const research_context& c) {
  return {task_preflight(c.workspace, payload_text(c.payload, "module"), c.payload["parameters"],
                         payload_optional_value(c.payload, "input_ids"))};
}

// "task_prepare": the preflight first; a failed or refusing preflight answers
// at once. The task freezes the ids that plan chose.
research_outcome task_prepare_action(const research_context& c) {
  const std::string module = payload_text(c.payload, "module");
  auto plan = task_preflight(c.workspace, module, c.payload["parameters"],
                             payload_optional_value(c.payload, "input_ids"));
  if (!plan) return {fail(plan.error()), true};
  if (!(*plan)["can_prepare"].is_true()) return {fail("input_preflight_failed"), true};
  return {task_prepare(c.workspace, module, c.payload["parameters"], (*plan)["input_ids"])};
}

// "task_run": the run checks the dispatcher's generation at its own checkpoints.
research_outcome task_run_action(const research_context& c) {
  return {task_run(c.workspace, payload_text(c.payload, "id"), c.gate, c.generation)};
}

research_outcome task_status_action(const research_context& c) {
  return {task_status(c.workspace, payload_text(c.payload, "id"), payload_text(c.payload, "status"))};
}

research_outcome task_remove_action(const research_context& c) {
  return {task_remove(c.workspace, payload_text(c.payload, "id"))};
}

// "source_save": a copy of `config` (null when missing) and the credential only when it is a string.
research_outcome source_save_action(const research_context& c) {
  return {source_save(c.workspace, c.credentials, payload_text(c.payload, "id"), c.payload["config"],
                      payload_optional_text(c.payload, "credential"), payload_flag(c.payload, "remove_credential"))};
}

research_outcome source_collect_action(const research_context& c) {
  return {source_collect(c.workspace, c.credentials, payload_text(c.payload, "id"),
                         payload_text(c.payload, "operation"))};
}

constexpr std::array<research_action, 18> kActions{{
    {"state", store_action<state_action>},
    {"registry", registry_action},
    {"preferences", store_action<preferences_action>},
    {"project_create", store_action<project_create_action>},
    {"project_activate", project_activate_handler},
    {"import", import_action},
    {"export", export_action},
    {"load_example", load_example_action},
    {"object_preview", store_action<object_preview_action>},
    {"object_upgrade", store_action<object_upgrade_action>},
    {"object_remove", store_action<object_remove_action>},
    {"source_save", source_save_action},
    {"source_collect", source_collect_action},
    {"task_preflight", task_preflight_action},
    {"task_prepare", task_prepare_action},
    {"task_run", task_run_action},
    {"task_status", task_status_action},
    {"task_remove", task_remove_action},
}};

}  // namespace

std::span<const research_action> research_actions() { return kActions; }

const research_action* find_research_action(std::string_view name) {
  for (const auto& a : kActions) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::optional<json_value> payload_optional_value(const json_value& payload, std::string_view key) {
  if (!payload.is_object() || !payload.contains(key)) return std::nullopt;
  return payload[key];
}

std::optional<std::string> payload_optional_text(const json_value& payload, std::string_view key) {
  if (const auto s = payload[key].if_string()) return *s;
  return std::nullopt;
}

file_filter import_filter() {
  return {"Research data", {"json", "jsonl", "ndjson", "csv", "parquet", "zip"}};
}

file_filter export_filter(const std::string& format) { return {"Research output", {format}}; }

}  // namespace varnoke
