/*
 * Compares rendered reports with literal HTML and Markdown, so a changed label, tag or order of
 * parts fails a comparison. The tests build JSON values in memory, render them and search the
 * returned string; no state passes between them. The frame of the document is pinned by its exact
 * beginning and end, the task sections by render_report alone, and a last check ties the two
 * together by finding those sections unchanged inside html_report's output. Search texts include
 * the neighbouring tags, so that a match means the whole element and not just part of it.
 */
#include "export/reports.h"

#include <gtest/gtest.h>

#include "export/export_test_support.h"

namespace varnoke {
namespace {

using testing::parse_or_die;

// The expected texts are written out here a second time instead of being taken from the code under
// test, so an accidental edit there is noticed.
struct language {
  std::string lang, title, subtitle, manifest_label;
};

const language kEnglish{
    "en", "Varnoke Research Report",
    "Research and scenario results. No verified fills or net-profit assertion. Missing data remains unknown.",
    "Full structured manifest (stable field names, sources, versions and missing evidence)"};
const language kChinese{"zh-CN", "Varnoke 研究报告", "研究与情景结果；不是已验证成交或净利润。缺失数据保持未知。",
                        "完整结构化清单（稳定字段名，包含来源、版本和缺失项）"};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits would count too; the tags
  // counted here cannot overlap.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Reports, SkeletonsInBothLanguagesWithEveryDataTextEscaped) {
  const std::string manifest = "{\n  \"note\": \"<b>&'x'\"\n}";
  // Covers all five escaped characters: both quotes, both angle brackets and the ampersand. The
  // line breaks and the indentation stay as they are.
  const std::string manifest_escaped = "{\n  &quot;note&quot;: &quot;&lt;b&gt;&amp;&#39;x&#39;&quot;\n}";
  struct row {
    std::string locale;
    const language* texts;
  };
  // "zh-CN" is what the Chinese page declares as its language, yet as a locale it selects English,
  // as do the upper-case "ZH" and the empty text.
  for (const row& r : {row{"zh", &kChinese}, row{"en", &kEnglish}, row{"zh-CN", &kEnglish}, row{"ZH", &kEnglish},
                       row{"", &kEnglish}}) {
    SCOPED_TRACE(r.locale);
    const language& t = *r.texts;
    const std::string html = html_report(r.locale, json_value("Lab <1> & \"co\""), manifest, json_value::array());
    // The expected beginning stops inside the style sheet and the expected end starts at its print
    // rule, so the rules between them can change without breaking this test.
    const std::string head = "<!doctype html><html lang=\"" + t.lang + "\"><meta charset=\"utf-8\"><title>" +
                             t.title + "</title><style>body{font:14px/1.7 system-ui;";
    ASSERT_TRUE(html.starts_with(head)) << html.substr(0, 200);
    // The empty task array gives no section, so the project name is followed directly by the
    // manifest block.
    const std::string tail = "@media print{body{margin:0}table{break-inside:avoid}details{display:none}}</style><h1>" +
                             t.title + "</h1><p>" + t.subtitle + "</p><p>Lab &lt;1&gt; &amp; &quot;co&quot;</p>" +
                             "<details><summary>" + t.manifest_label + "</summary><pre>" + manifest_escaped +
                             "</pre></details></html>";
    EXPECT_TRUE(html.ends_with(tail)) << html;
    // HTML lets both tags be left out, and the parser supplies the elements. The report relies on
    // that, so neither may appear.
    EXPECT_EQ(html.find("<head"), std::string::npos);
    EXPECT_EQ(html.find("<body"), std::string::npos);

    EXPECT_EQ(markdown_report(r.locale, manifest),
              "# " + t.title + "\n\n" + t.subtitle + "\n\n```json\n" + manifest + "\n```\n");
  }
}

TEST(Reports, AProjectWithoutANameTextShowsResearch) {
  // Null, a number and an object stand for the names that are not text. The tasks are null here as
  // well, which must count as no tasks rather than fail.
  for (const json_value& name : {json_value(), json_value(7), json_value::object()}) {
    const std::string html = html_report("en", name, "{}", json_value());
    EXPECT_NE(html.find("</p><p>Research</p><details>"), std::string::npos) << to_compact_json(name);
  }
}

TEST(Reports, TheHtmlShowsWhatHtmlForbidsAndBytesThatAreNotUtf8AndKeepsTheRest) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct row {
    const char* what;
    std::string name, shown;
  };
  const row rows[] = {
      {"tab, line feed, form feed, carriage return", "a\tb\nc\fd\re", "a\tb\nc\fd\re"},
      {"backspace and DEL", "a\bb\x7F", R"(a\u0008b\u007f)"},
      {"the last noncharacter of the block and its neighbours", "\xEF\xB7\x8F\xEF\xB7\xAF\xEF\xB7\xB0",
       "\xEF\xB7\x8F" R"(\ufdef)" "\xEF\xB7\xB0"},
      {"U+0800 and Devanagari", "\xE0\xA0\x80 \xE0\xA4\x95\xE0\xA4\xBE", "\xE0\xA0\x80 \xE0\xA4\x95\xE0\xA4\xBE"},
      {"U+FFFD itself", kReplacement, kReplacement},
      {"a lead byte without its continuation", "\xC2" "A", kReplacement + "A"},
      {"a lone continuation byte, not U+0085", "\x85", kReplacement},
      {"a sequence cut short by the markup after it", "x\xE1\x80", "x" + kReplacement},
      {"an encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string html = html_report("en", json_value(r.name), "{}", json_value::array());
    EXPECT_NE(html.find("</p><p>" + r.shown + "</p><details>"), std::string::npos) << html;
  }
}

json_value records(int n) {
  json_value out = json_value::array();
  // Each record holds its own index, so the tests can tell which records were shown and not only
  // how many.
  for (int i = 0; i < n; ++i) out.push_back(parse_or_die(R"({"i":)" + std::to_string(i) + "}"));
  return out;
}

TEST(Reports, TaskSectionsShowTitleParametersEventsAndTheFirstFiftyRecords) {
  // The members of the record are not in alphabetical order here, but the expected table lists
  // them as amp, list, none, num, obj, since the object keeps its keys sorted. The number 1.50
  // must keep its trailing zero, and the event 5 is not text.
  json_value result = parse_or_die(R"({
    "parameters": {"size": "1.50", "venue": "A<B"},
    "quality_events": ["fee & spread unknown", 5, "Book <thin>."],
    "results": [{"amp": "R&D", "none": null, "num": 1.50, "list": [1, "a"], "obj": {"k": "<v>"}}]
  })");
  // Has no quality_events at all, which must still give the heading and an empty list.
  json_value big = json_value::object();
  big.set("parameters", json_value());
  big.set("results", records(120));
  // Seven elements, of which three give no section: one with a null result, one that is not an
  // object and one without a result member. The other four are checked below.
  const json_value tasks(json_array{
      parse_or_die(R"({"id":"t-prepared","module":"history","created_at":"c0","result":null})"),
      json_value("not a task"),
      parse_or_die(R"({"id":"t-missing","module":"history"})"),
      json_value(json_object{{"id", "t<1>"}, {"module", "history"}, {"created_at", "2026-01-01T00:00:00+00:00"},
                             {"result", result}}),
      json_value(json_object{{"id", 5}, {"module", "no_such_module"}, {"result", big}}),
      json_value(json_object{{"id", "t-empty"}, {"module", "combo"}, {"created_at", "c3"},
                             {"result", parse_or_die(R"({"results":[],"quality_events":"x"})")}}),
      json_value(json_object{{"id", "t-nores"}, {"module", "ethfi"}, {"created_at", "c4"},
                             {"result", parse_or_die(R"({"parameters":{}})")}}),
  });

  const std::string en = render_report(tasks, false);
  // Four sections for the four tasks with a result; the ids of the skipped tasks must not appear
  // anywhere.
  EXPECT_EQ(count_of(en, "<section>"), 4u);
  EXPECT_EQ(en.find("t-prepared"), std::string::npos);
  EXPECT_EQ(en.find("t-missing"), std::string::npos);
  const std::string first =
      "<section><h2>Order book replay</h2><p>Task: t&lt;1&gt; \u00b7 2026-01-01T00:00:00+00:00</p>"
      "<h3>Frozen parameters</h3><pre>{\n  &quot;size&quot;: &quot;1.50&quot;,\n  &quot;venue&quot;: "
      "&quot;A&lt;B&quot;\n}</pre><h3>Quality events and interpretation boundaries</h3><ul><li>fee &amp; spread "
      "unknown</li><li></li><li>Book &lt;thin&gt;.</li></ul><h3>Analysis results</h3><p>Result records: 1. The "
      "first 50 records are shown below; the manifest retains the full structured result.</p><table><tbody>"
      "<tr><th>amp</th><td>R&amp;D</td></tr><tr><th>list</th><td>[1,&quot;a&quot;]</td></tr>"
      "<tr><th>none</th><td>Unknown</td></tr><tr><th>num</th><td>1.50</td></tr>"
      "<tr><th>obj</th><td>{&quot;k&quot;:&quot;&lt;v&gt;&quot;}</td></tr></tbody></table></section>";
  EXPECT_TRUE(en.starts_with(first)) << en.substr(0, first.size() + 100);
  // An unknown module, a non-text id, parameters missing, 120 records of which 50 show.
  EXPECT_NE(en.find("<section><h2>Research</h2><p>Task:  \u00b7 </p><h3>Frozen parameters</h3><pre>null</pre>"
                    "<h3>Quality events and interpretation boundaries</h3><ul></ul><h3>Analysis results</h3>"
                    "<p>Result records: 120. "),
            std::string::npos);
  // One table comes from the first task and 50 from the task with 120 records; the empty result
  // array adds none.
  EXPECT_EQ(count_of(en, "<table>"), 1u + 50u);
  // Indexes start at 0, so the fiftieth and last record shown is 49.
  EXPECT_NE(en.find("<th>i</th><td>49</td>"), std::string::npos);
  EXPECT_EQ(en.find("<th>i</th><td>50</td>"), std::string::npos);
  // No records: the count and the note, no table; no results member: no results heading.
  EXPECT_NE(en.find("<h2>Combo RFQ</h2>"), std::string::npos);
  // The quality_events of this task is the text "x", not an array, and is treated like an absent
  // one.
  EXPECT_NE(en.find("<ul></ul><h3>Analysis results</h3><p>Result records: 0. The first 50"), std::string::npos);
  EXPECT_TRUE(en.ends_with("<h2>ETHFI cash evidence</h2><p>Task: t-nores \u00b7 c4</p><h3>Frozen parameters</h3>"
                           "<pre>{}</pre><h3>Quality events and interpretation boundaries</h3><ul></ul></section>"));

  const std::string zh = render_report(tasks, true);
  EXPECT_TRUE(zh.starts_with("<section><h2>历史盘口回放</h2><p>任务: t&lt;1&gt; \u00b7 "));
  EXPECT_NE(zh.find("<h3>冻结参数</h3>"), std::string::npos);
  EXPECT_NE(zh.find("<h3>质量与结论边界（保留原始事件描述）</h3>"), std::string::npos);
  EXPECT_NE(zh.find("<h3>分析结果</h3><p>结果记录数: 1. 下表显示前 50 条；完整结构化结果保存在清单中。</p>"),
            std::string::npos);
  EXPECT_NE(zh.find("<th>none</th><td>未知</td>"), std::string::npos);
  EXPECT_NE(zh.find("<h2>ETHFI 账户证据</h2>"), std::string::npos);
  // The title of an unknown module falls back to the same English word in the Chinese report.
  EXPECT_NE(zh.find("<h2>Research</h2>"), std::string::npos);

  // The HTML report places the sections between the project name and the manifest.
  const std::string html = html_report("en", json_value("P"), "{}", tasks);
  // The sections can be searched for as they are because nothing in these tasks is forbidden in
  // HTML; otherwise the final pass of html_report would have changed them.
  EXPECT_NE(html.find("<p>P</p>" + en + "<details>"), std::string::npos);
}

TEST(Reports, NoTaskWithAResultGivesNoSection) {
  EXPECT_EQ(render_report(parse_or_die(R"([{"id":"a","result":null},{"id":"b"}])"), false), "");
  // A value that is not an array is accepted and gives an empty text, just like an array whose
  // tasks have no result.
  EXPECT_EQ(render_report(json_value::object(), true), "");
}

}  // namespace
}  // namespace varnoke
