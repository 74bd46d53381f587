/*
 * Builds each document by appending to one string in reading order, with fixed labels taken from
 * the report_texts of the language and data passed through escape_html on its way in. html_report
 * writes the frame and places the output of render_report in it, which calls append_section for
 * each task that has a result. As its last step html_report sends the finished document through
 * with_forbidden_code_points_shown, so one pass covers the labels, the sections and the manifest
 * alike. render_report called on its own returns sections that have not had that pass.
 */
#include "export/reports.h"

#include "common/text_util.h"
#include "tasks/module_registry.h"

namespace varnoke {
namespace {

// The results_note of both languages states this number in words, so the three must change
// together.
constexpr std::size_t kMaxRecordTables = 50;
// Stands in for a project name that is not text and for a module without a usable title. It is the
// same in both languages.
constexpr std::string_view kFallbackName = "Research";

constexpr std::string_view kStyleSheet =
    "body{font:14px/1.7 system-ui;max-width:1000px;margin:40px auto;padding:20px;color:#19362e}"
    "pre,td{white-space:pre-wrap;overflow-wrap:anywhere}table{width:100%;border-collapse:collapse;margin:15px 0}"
    "td,th{border:1px solid #ddd;padding:8px;text-align:left}th{width:35%}"
    "@media print{body{margin:0}table{break-inside:avoid}details{display:none}}";

// The two tables below fill these fields by position, and all of them are string_view, so two
// swapped texts would still compile. The texts go into the HTML without escaping and must
// therefore not contain markup characters.
struct report_texts {
  std::string_view lang, title, subtitle, manifest_label, task_label, parameters_heading, quality_heading,
      results_heading, record_count_label, results_note, null_value;
};

constexpr report_texts kEnglish{
    "en",
    "Varnoke Research Report",
    "Research and scenario results. No verified fills or net-profit assertion. Missing data remains unknown.",
    "Full structured manifest (stable field names, sources, versions and missing evidence)",
    "Task",
    "Frozen parameters",
    "Quality events and interpretation boundaries",
    "Analysis results",
    "Result records",
    "The first 50 records are shown below; the manifest retains the full structured result.",
    "Unknown",
};

constexpr report_texts kChinese{
    "zh-CN",
    "Varnoke 研究报告",
    "研究与情景结果；不是已验证成交或净利润。缺失数据保持未知。",
    "完整结构化清单（稳定字段名，包含来源、版本和缺失项）",
    "任务",
    "冻结参数",
    "质量与结论边界（保留原始事件描述）",
    "分析结果",
    "结果记录数",
    "下表显示前 50 条；完整结构化结果保存在清单中。",
    "未知",
};

const report_texts& texts_for(bool chinese) { return chinese ? kChinese : kEnglish; }

// The code points HTML forbids in text: the C0 controls but tab, line feed,
// form feed and carriage return; U+007F to U+009F; the noncharacters.
bool is_forbidden_in_html(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\f' && c != '\r';
  // The mask drops the plane and the lowest bit, so the test matches the last two code points of
  // each plane: 0x1FFFF & 0xFFFE is 0xFFFE, while 0xFFFD gives 0xFFFC and passes.
  return (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The stand-in of a forbidden code point: its JSON escape, lower-case, an
// astral one as its surrogate pair ("\u0085", "\ud83f\udffe"). The manifest
// block writes the C0 controls so already and still reads as the same JSON.
void append_stand_in(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto unit = [&out](char32_t u) {
    out += "\\u";
    // Four digits, highest first: the shifts are 12, 8, 4 and 0.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  if (c < 0x10000) {
    unit(c);
  } else {
    // For U+1FFFE the offset is 0xFFFE; its upper ten bits are 0x3F and give d83f, its lower ten
    // are 0x3FE and give dffe.
    unit(0xD800 + ((c - 0x10000) >> 10));
    unit(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// The document with each forbidden code point shown by its stand-in and each
// maximal subpart of bytes that are not UTF-8 by U+FFFD, so that every
// character stays visible and the file stays text.
std::string with_forbidden_code_points_shown(std::string html) {
  static constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
  std::string out;
  std::size_t copied = 0;  // bytes of `html` already in `out`
  for (std::size_t i = 0; i < html.size();) {
    const unsigned char b = static_cast<unsigned char>(html[i]);
    // Printable ASCII is a whole code point and never forbidden, so it needs no decoding. It stays
    // in the pending run that starts at `copied`.
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    const auto [c, len] = utf8_code_point_at(html, i);
    // The decoder reports U+FFFD for broken bytes and also for a genuine U+FFFD in the text. Only
    // the source bytes tell them apart: EF BF BD is the real character and is kept.
    const bool ill_formed = c == kReplacementCharacter && html.compare(i, len, kReplacementUtf8) != 0;
    if (ill_formed || is_forbidden_in_html(c)) {
      // Copies the untouched run before the replaced bytes; `copied` then moves past them so that
      // they are not copied later.
      out.append(html, copied, i - copied);
      if (ill_formed) {
        out += kReplacementUtf8;
      } else {
        append_stand_in(out, c);
      }
      copied = i + len;
    }
    i += len;
  }
  // A replacement always leaves `copied` above 0, so 0 means nothing was changed and the input can
  // be returned without building a copy.
  if (copied == 0) return html;
  out.append(html, copied);
  return out;
}

std::string escaped_text_or_empty(const json_value& v) {
  const auto s = v.if_string();
  return s ? escape_html(*s) : std::string();
}

// The title of the first registry entry with the task's module id, in the language.
std::string module_title(const json_value& registry, const json_value& module, bool chinese) {
  for (const json_value& descriptor : registry.as_array()) {
    // The first entry with this id decides. If its title is not text, the fallback is used and the
    // search does not go on.
    if (descriptor["id"] != module) continue;
    const auto title = descriptor[chinese ? "zh" : "en"].if_string();
    return title ? *title : std::string(kFallbackName);
  }
  return std::string(kFallbackName);
}

// Texts appear without quotes, null as the word of the language and anything else as compact JSON.
// The result is not escaped; the caller does that.
std::string value_text(const json_value& v, const report_texts& t) {
  if (const auto s = v.if_string()) return *s;
  if (v.is_null()) return std::string(t.null_value);
  return to_compact_json(v);
}

void append_section(std::string& out, const json_value& task, const json_value& result,
                    const json_value& registry, bool chinese) {
  const report_texts& t = texts_for(chinese);
  out += "<section><h2>";
  out += escape_html(module_title(registry, task["module"], chinese));
  out += "</h2><p>";
  out += t.task_label;
  out += ": ";
  out += escaped_text_or_empty(task["id"]);
  out += " \u00b7 ";
  out += escaped_text_or_empty(task["created_at"]);
  out += "</p><h3>";
  out += t.parameters_heading;
  out += "</h3><pre>";
  out += escape_html(to_pretty_json(result["parameters"]));
  out += "</pre>";

  out += "<h3>";
  out += t.quality_heading;
  out += "</h3><ul>";
  if (const json_array* events = result["quality_events"].if_array()) {
    for (const json_value& event : *events) {
      out += "<li>";
      // An event that is not text still gets its empty item, so the list has as many items as the
      // array.
      out += escaped_text_or_empty(event);
      out += "</li>";
    }
  }
  out += "</ul>";

  if (const json_array* records = result["results"].if_array()) {
    out += "<h3>";
    out += t.results_heading;
    out += "</h3><p>";
    out += t.record_count_label;
    out += ": ";
    // The count is that of all records, not of the tables shown: 120 records give "120" and 50
    // tables.
    out += std::to_string(records->size());
    out += ". ";
    out += t.results_note;
    out += "</p>";
    const std::size_t shown = std::min(records->size(), kMaxRecordTables);
    for (std::size_t i = 0; i < shown; ++i) {
      out += "<table><tbody>";
      // A record that is not an object leaves an empty table.
      if (const json_object* members = (*records)[i].if_object()) {
        for (const auto& [key, value] : *members) {
          out += "<tr><th>";
          out += escape_html(key);
          out += "</th><td>";
          out += escape_html(value_text(value, t));
          out += "</td></tr>";
        }
      }
      out += "</tbody></table>";
    }
  }
  out += "</section>";
}

}  // namespace

bool is_chinese_locale(std::string_view locale) { return locale == "zh"; }

std::string render_report(const json_value& tasks, bool chinese) {
  const json_value registry = module_registry();
  std::string out;
  if (const json_array* list = tasks.if_array()) {
    for (const json_value& task : *list) {
      // A task without a result has nothing to report and is passed over. The object check comes
      // first because the members are looked up only on an object.
      if (!task.is_object() || !task.contains("result") || task["result"].is_null()) continue;
      append_section(out, task, task["result"], registry, chinese);
    }
  }
  return out;
}

std::string html_report(std::string_view locale, const json_value& project_name, const std::string& manifest_text,
                        const json_value& tasks) {
  const bool chinese = is_chinese_locale(locale);
  const report_texts& t = texts_for(chinese);
  std::string out = "<!doctype html><html lang=\"";
  out += t.lang;
  out += "\"><meta charset=\"utf-8\"><title>";
  out += t.title;
  out += "</title><style>";
  out += kStyleSheet;
  out += "</style><h1>";
  out += t.title;
  out += "</h1><p>";
  out += t.subtitle;
  out += "</p><p>";
  const auto name = project_name.if_string();
  out += escape_html(name ? std::string_view(*name) : kFallbackName);
  out += "</p>";
  out += render_report(tasks, chinese);
  out += "<details><summary>";
  out += t.manifest_label;
  out += "</summary><pre>";
  out += escape_html(manifest_text);
  out += "</pre></details></html>";
  return with_forbidden_code_points_shown(std::move(out));
}

std::string markdown_report(std::string_view locale, const std::string& manifest_text) {
  const report_texts& t = texts_for(is_chinese_locale(locale));
  std::string out = "# ";
  out += t.title;
  out += "\n\n";
  out += t.subtitle;
  out += "\n\n```json\n";
  out += manifest_text;
  // The line break before the closing fence puts it on a line of its own even if the manifest does
  // not end with one.
  out += "\n```\n";
  return out;
}

}  // namespace varnoke
