// "task_prepare" through the dispatcher: what is frozen, the parameter limit,
// the economics evaluation time, and the guards around the insert.
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

class Prepare : public TaskTest {
 protected:
  struct frozen {
    std::string module, inputs, parameters, project, created_at;
  };
  frozen stored(const std::string& id) {
    sqlite_db db = home_.db();
    auto stmt = db.prepare("SELECT module,inputs,parameters,project,created_at FROM tasks WHERE id=?");
    (void)stmt->bind_text(1, id);
    EXPECT_TRUE(*stmt->step());
    return {*stmt->column_text(0), *stmt->column_text(1), *stmt->column_text(2), *stmt->column_text(3),
            *stmt->column_text(4)};
  }
  std::int64_t task_count() {
    sqlite_db db = home_.db();
    return query_count(db, "SELECT COUNT(*) FROM tasks");
  }
  // A parameters object whose compact text is exactly `bytes` long.
  static json_value parameters_of_bytes(std::size_t bytes) {
    const std::size_t frame = std::string(R"({"note":""})").size();
    return obj({{"note", std::string(bytes - frame, 'n')}});
  }
  std::string evidence_object() {
    return import_lines("evidence.jsonl", {R"({"kind":"economic_evidence","venue":"v","operation":"fees"})"});
  }
};

TEST_F(Prepare, FreezesTheModuleTheInputsInProjectOrderAndTheParameters) {
  const std::string a = load_example();
  const std::string b = import_lines("b.jsonl", {R"({"kind":"payoff","scenario":"A","payouts":["1"]})"});
  const std::string id = prepare("negrisk", std::vector{b, a}, J(R"({"total_cost":"1","x":[2,{"b":1,"a":0}]})"));
  EXPECT_EQ(id.size(), 36u);
  const frozen frozen_task = stored(id);
  EXPECT_EQ(frozen_task.module, "negrisk");
  EXPECT_EQ(frozen_task.inputs, to_compact_json(ids({a, b})));
  EXPECT_EQ(frozen_task.parameters, R"({"total_cost":"1","x":[2,{"a":0,"b":1}]})");
  EXPECT_EQ(json_value(frozen_task.project), ok("state", json_value())["active_project"]);
  const task_row_state row = task(id);
  EXPECT_EQ(row.status, "prepared");
  EXPECT_FALSE(row.error || row.result || row.run_token);
  // The same request again makes a task of its own.
  EXPECT_NE(prepare("negrisk", std::vector{b, a}, J(R"({"total_cost":"1"})")), id);
  EXPECT_EQ(task_count(), 2);
}

TEST_F(Prepare, TheParameterLimitAppliesBeforeTheEvaluationTimeIsAdded) {
  load_example();
  const std::string at_limit = prepare("history", std::nullopt, parameters_of_bytes(16000));
  EXPECT_EQ(stored(at_limit).parameters.size(), 16000u);
  EXPECT_EQ(outcome(run("task_prepare", obj({{"module", "history"}, {"parameters", parameters_of_bytes(16001)}}))),
            "parameters_too_large");

  evidence_object();
  const std::string economics = prepare("economics", std::nullopt, parameters_of_bytes(16000));
  const json_value parameters = J(stored(economics).parameters);
  EXPECT_GT(stored(economics).parameters.size(), 16000u);
  EXPECT_TRUE(parameters["evaluation_at_ms"].as_i64().has_value()) << to_compact_json(parameters["evaluation_at_ms"]);
  EXPECT_EQ(stored(prepare("economics", std::nullopt, J("{}"))).parameters.find("evaluation_at_ms"), 2u);
  EXPECT_EQ(stored(prepare("economics", std::nullopt, J(R"({"evaluation_at_ms":null})"))).parameters,
            R"({"evaluation_at_ms":null})");
  EXPECT_EQ(stored(prepare("history", std::nullopt, J("{}"))).parameters, "{}");
}

TEST_F(Prepare, ARefusedPreparationCreatesNothing) {
  const std::string example = load_example();
  struct row {
    const char* name;
    json_value payload;
    const char* expected;
  } cases[] = {
      {"combo", obj({{"module", "combo"}, {"parameters", json_value::object()}}), "input_preflight_failed"},
      {"a number as size", obj({{"module", "history"}, {"parameters", J(R"({"size":5})")}}),
       "financial_parameters_require_decimal_strings"},
      {"no parameters", obj({{"module", "history"}}), "parameters_must_be_object"},
      {"unknown selection", obj({{"module", "history"}, {"parameters", J("{}")}, {"input_ids", ids({"x"})}}),
       "selected_source_not_in_project"},
      {"empty selection", obj({{"module", "history"}, {"parameters", J("{}")}, {"input_ids", J("[]")}}),
       "input_preflight_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run("task_prepare", c.payload)), c.expected) << c.name;
  write_file(original_path(example), "edited");
  EXPECT_EQ(outcome(run("task_prepare", obj({{"module", "history"}, {"parameters", J("{}")}}))),
            "input_preflight_failed");
  EXPECT_EQ(task_count(), 0);
}

// The dispatcher's preflight, the preparation's own preflight and the task's
// creation time are the three clock readings of one "task_prepare".
TEST_F(Prepare, AProjectSwitchAfterTheFreshCheckIsRefused) {
  load_example();
  on_clock_reading(2, [&] {  // the clock is not read again from inside its own reading
    sqlite_db db = home_.db();
    exec_sql(db, "INSERT INTO projects VALUES('other','Other','2026-01-01T00:00:00+00:00')");
    exec_sql(db, "UPDATE settings SET value='other' WHERE key='active_project'");
  });
  EXPECT_EQ(outcome(run("task_prepare", obj({{"module", "history"}, {"parameters", J("{}")}}))),
            "project_changed_during_prepare");
  EXPECT_EQ(task_count(), 0);
}

// From the project test to the insert the preparation holds the write lock:
// no unlink, project switch or other write can come between them.
TEST_F(Prepare, TheLinkCheckAndTheInsertShareOneTransaction) {
  load_example();
  std::optional<std::string> other_writer;
  on_clock_reading(3, [&] {
    auto db = sqlite_db::open(home_.home() + "/workspace.sqlite", 0);
    auto begun = db->exec("BEGIN IMMEDIATE");
    other_writer = begun ? std::string("ok") : begun.error();
  });
  prepare("history", std::nullopt);
  EXPECT_EQ(other_writer, "database is locked");
}

// A refusing preflight is answered at once; a preparation that went ahead
// stays stored even when its answer is withheld because the sign-in ended.
TEST_F(Prepare, ASignInEndingDuringThePreparationWithholdsOnlyAnAcceptedAnswer) {
  load_example();
  struct row {
    const char* module;
    const char* answer;
    std::int64_t tasks_after;
  } cases[] = {{"combo", "input_preflight_failed", 0}, {"history", "research_login_required", 1}};
  for (const auto& c : cases) {
    on_clock_reading(1, [&] { gate_.end_session(std::nullopt); });  // during the dispatcher's preflight
    EXPECT_EQ(outcome(run("task_prepare", obj({{"module", c.module}, {"parameters", J("{}")}}))), c.answer);
    EXPECT_EQ(task_count(), c.tasks_after) << c.module;
    sign_in();
  }
}

}  // namespace
}  // namespace varnoke::testing
