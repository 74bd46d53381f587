// "task_preflight" through the dispatcher: the request's own failures, the
// plan's shape and order, the object warnings and the plan-wide codes.
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

class Preflight : public TaskTest {
 protected:
  // Without input_ids the member is left out and every object is checked, while an explicit
  // json_value() is sent as null and answers "invalid_input_selection". The optional keeps the two
  // requests apart.
  Result<json_value> preflight(const std::string& module, const json_value& parameters,
                               std::optional<json_value> input_ids = std::nullopt) {
    json_value payload = obj({{"module", module}, {"parameters", parameters}});
    if (input_ids) payload.set("input_ids", *input_ids);
    return run("task_preflight", payload);
  }
  // Keeps the order of the plan's errors, so a comparison also fails on a reordered or repeated
  // code.
  static std::vector<std::string> codes(const json_value& plan) {
    std::vector<std::string> out;
    for (const json_value& e : plan["errors"].as_array()) out.push_back(e["code"].as_string());
    return out;
  }
  // The two raw literals join into one line, so the object has a single record, one that "history"
  // counts as compatible.
  std::string book_object(const std::string& name) {
    return import_lines(name, {R"({"kind":"book","venue":"v","market_id":"m","outcome":"YES","unit":"token",)"
                               R"("ts_ms":1,"snapshot":true,"bids":[["0.40","10"]],"asks":[["0.42","10"]]})"});
  }
};

TEST_F(Preflight, RequestsThatCannotBeCheckedAnswerACode) {
  const std::string a = book_object("a.jsonl");
  // 501 is one over the selection limit. The elements are numbers, not ids, yet the budget code is
  // expected, so the count has to be tested before the element types. The list of 500 below passes
  // the count and fails on the types.
  json_value many = json_value::array();
  for (int i = 0; i < 501; ++i) many.push_back(i);
  json_value five_hundred = json_value::array();
  for (int i = 0; i < 500; ++i) five_hundred.push_back(i);
  // Rows with two faults pin which check comes first: "no_such" with an array answers for the
  // parameters, not the module, and the unknown "x" given twice answers as not in the project, not
  // as a duplicate. The id cut to 63 characters must not match, so ids are compared whole.
  struct row {
    const char* module;
    json_value parameters;
    std::optional<json_value> input_ids;
    const char* expected;
  } cases[] = {
      {"no_such", J("[]"), std::nullopt, "parameters_must_be_object"},
      {"history", json_value(), std::nullopt, "parameters_must_be_object"},
      {"history", J(R"({"size":5})"), std::nullopt, "financial_parameters_require_decimal_strings"},
      {"History", json_value::object(), std::nullopt, "unknown_module"},
      {"", json_value::object(), std::nullopt, "unknown_module"},
      {"history", json_value::object(), json_value(), "invalid_input_selection"},
      {"history", json_value::object(), json_value(a), "invalid_input_selection"},
      {"history", json_value::object(), many, "input_selection_budget_exceeded"},
      {"history", json_value::object(), five_hundred, "invalid_input_selection"},
      {"history", json_value::object(), ids({"x", "x"}), "selected_source_not_in_project"},
      {"history", json_value::object(), ids({a, a}), "duplicate_input_selection"},
      {"history", json_value::object(), ids({a, a.substr(0, 63)}), "selected_source_not_in_project"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(preflight(c.module, c.parameters, c.input_ids)), c.expected)
        << c.module << " " << to_compact_json(c.parameters)
        << (c.input_ids ? to_compact_json(*c.input_ids).substr(0, 80) : "");
  }
  // The module text is read leniently: a number counts as the empty text.
  EXPECT_EQ(outcome(run("task_preflight", obj({{"module", 5}, {"parameters", json_value::object()}}))),
            "unknown_module");
}

TEST_F(Preflight, ThePlanFollowsProjectOrderAndNamesItsObjects) {
  const std::string older = book_object("older.jsonl");
  const std::string newer = import_lines("newer.jsonl", {R"({"kind":"payoff","scenario":"A","payouts":["1"]})",
                                                         R"({"kind":"payoff","scenario":"B","payouts":["0"]})"});
  // The selection names the newer object first, so an answer that merely echoed the request would
  // fail the order check.
  const json_value plan = *preflight("history", json_value::object(), ids({newer, older}));
  EXPECT_EQ(plan["input_ids"], ids({older, newer}));
  const json_value& first = plan["objects"].at(0);
  EXPECT_EQ(to_compact_json(first),
            R"({"compatible_rows":1,"errors":[],"name":"older.jsonl","object_id":")" + older +
                R"(","provider":"user_file","row_count":1,"venue":"user_import","warnings":[]})");
  EXPECT_EQ(plan["objects"].at(1)["warnings"], J(R"(["no_compatible_records"])"));
  // One book row plus two payoff rows makes 3, of which only the book row suits "history".
  EXPECT_EQ(plan["total_rows"], json_value(3));
  EXPECT_EQ(plan["compatible_rows"], json_value(1));
  // One compatible row in the whole selection is enough. The payoff object's
  // "no_compatible_records" stays a warning on that object and does not reach the plan's errors.
  EXPECT_TRUE(plan["can_prepare"].is_true());
  EXPECT_EQ(plan["errors"], json_value::array());
  EXPECT_EQ(plan["module"], json_value("history"));
  EXPECT_EQ(plan["project_id"], ok("state", json_value())["active_project"]);
  EXPECT_EQ(plan["scope"], json_value("Local integrity and record compatibility only; no source authenticity, "
                                      "semantic completeness or profit certification."));
  // Names only, since the value of checked_at depends on the clock. Each name adds a space, hence
  // the one that ends the expected text.
  std::string keys;
  for (const auto& [k, v] : plan.as_object()) keys += k + " ";
  EXPECT_EQ(keys, "can_prepare checked_at compatible_rows errors input_ids module objects project_id scope total_rows ");
  // Without input_ids every object of the project is checked.
  EXPECT_EQ((*preflight("history", json_value::object()))["input_ids"], ids({older, newer}));
}

// The cases run in order in one workspace and are not independent: what a setup imports or
// switches stays for later rows. The first two need the project still empty, and "another module
// switched off" has an empty setup because the row before it left "weather" off.
TEST_F(Preflight, PlanWideCodes) {
  struct row {
    const char* name;
    std::function<void()> setup;
    const char* module;
    const char* parameters;
    std::optional<json_value> input_ids;
    std::vector<std::string> codes;
  } cases[] = {
      {"an empty selection", [] {}, "history", "{}", J("[]"), {"no_inputs_selected", "no_compatible_records"}},
      {"an empty project", [] {}, "history", "{}", std::nullopt, {"no_inputs_selected", "no_compatible_records"}},
      {"combo", [&] { load_example(); }, "combo", "{}", std::nullopt, {"no_compatible_records", "module_awaiting_evidence"}},
      {"combo, nothing selected", [] {}, "combo", "{}", J("[]"),
       {"no_inputs_selected", "no_compatible_records", "module_awaiting_evidence"}},
      {"switched off", [&] { ok("preferences", J(R"({"value":{"modules":{"weather":false}}})")); }, "weather", "{}",
       std::nullopt, {"module_disabled"}},
      {"another module switched off", [] {}, "history", "{}", std::nullopt, {}},
      {"0 does not switch off", [&] { ok("preferences", J(R"({"value":{"modules":{"weather":0}}})")); }, "weather",
       "{}", std::nullopt, {}},
      {"false as text does not switch off",
       [&] { ok("preferences", J(R"({"value":{"modules":{"weather":"false"}}})")); }, "weather", "{}", std::nullopt, {}},
      {"consent as text", [] {}, "ethfi", R"({"account_consent":"true"})", std::nullopt, {"account_consent_required"}},
      {"consent given", [] {}, "ethfi", R"({"account_consent":true})", std::nullopt, {}},
      {"everything at once", [&] { ok("preferences", J(R"({"value":{"modules":{"ethfi":false}}})")); }, "ethfi",
       "{}", J("[]"), {"no_inputs_selected", "no_compatible_records", "module_disabled", "account_consent_required"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto plan = preflight(c.module, J(c.parameters), c.input_ids);
    // ASSERT ends the whole test, not just this case: the lines below dereference the plan.
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(codes(*plan), c.codes);
    EXPECT_EQ((*plan)["can_prepare"].is_true(), c.codes.empty());
  }
}

TEST_F(Preflight, ComboWarnsOnEveryObjectAndTheExampleOnlyWarns) {
  const std::string example = load_example();
  const std::string books = book_object("b.jsonl");
  const json_value combo = *preflight("combo", json_value::object());
  for (const json_value& o : combo["objects"].as_array()) {
    // Only the first warning is compared, which leaves room for others such as the example's
    // "synthetic_data".
    EXPECT_EQ(o["warnings"].at(0), json_value("no_compatible_records"));
  }
  const json_value history = *preflight("history", json_value::object());
  EXPECT_EQ(history["objects"].at(0)["warnings"], J(R"(["synthetic_data"])"));
  EXPECT_TRUE(history["can_prepare"].is_true());
  // The preparation reduces the plan's codes to this single one; only a preflight tells the
  // reasons.
  EXPECT_EQ(outcome(run("task_prepare", obj({{"module", "combo"}, {"parameters", json_value::object()}}))),
            "input_preflight_failed");
}

TEST_F(Preflight, AReferenceOnlyObjectReportsOnlyThat) {
  const std::string id(64, 'e');
  sqlite_db db = home_.db();
  // Only database rows are written for this id, no original file. The expected errors still hold
  // just the reference code, with no second one about the file.
  exec_sql(db, "INSERT INTO objects VALUES(?,'restored.json',0,'{\"reference_only\":true}','[]','2020-01-01T00:00:00+00:00')",
           {id});
  // The object belongs to the project only through this link; without it the plan would have no
  // object at index 0.
  exec_sql(db, "INSERT INTO links VALUES((SELECT value FROM settings WHERE key='active_project'),?)", {id});
  const json_value plan = *preflight("history", json_value::object());
  EXPECT_EQ(to_compact_json(plan["objects"].at(0)),
            R"({"compatible_rows":0,"errors":["missing_original_reference_only"],"name":"restored.json","object_id":")" +
                id + R"(","provider":null,"row_count":0,"venue":null,"warnings":["no_compatible_records"]})");
  // An object's error carries its object_id and comes before the plan-wide code, which has none.
  EXPECT_EQ(to_compact_json(plan["errors"]),
            R"([{"code":"missing_original_reference_only","object_id":")" + id + R"("},{"code":"no_compatible_records"}])");
}

}  // namespace
}  // namespace varnoke::testing
