// The readable documents of an export: the single-file HTML report (with one
// section per task that has a result) and the Markdown report, in English or,
// for the exact locale "zh", in Chinese. Every text taken from data is escaped
// in the HTML, where each code point that HTML forbids in text shows as its
// JSON escape ("\u0085") and bytes that are not UTF-8 as U+FFFD; the Markdown
// keeps every text as it is. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"

namespace varnoke {

// Only the exact text "zh" selects Chinese.
bool is_chinese_locale(std::string_view locale);

// `project_name` is the project's `name` member (any JSON; a non-text shows as
// "Research"); `tasks` the manifest's redacted task array.
std::string html_report(std::string_view locale, const json_value& project_name, const std::string& manifest_text,
                        const json_value& tasks);
std::string markdown_report(std::string_view locale, const std::string& manifest_text);
// The task sections of the HTML report, newest task first as given.
std::string render_report(const json_value& tasks, bool chinese);

}  // namespace varnoke
