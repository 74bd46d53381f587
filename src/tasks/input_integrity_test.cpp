// Inputs changed after preparation: what the preflight reports for the object
// and how the run of the frozen task ends. Both re-hash on every call.
#include "common/sha256.h"
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

class InputIntegrity : public TaskTest {
 protected:
  std::string import_books() {
    return import_lines("books-" + std::to_string(++imports_) + ".jsonl",
                        {R"({"kind":"book","venue":"v","market_id":"m","outcome":"YES","unit":"token","ts_ms":1,)"
                         R"("snapshot":true,"bids":[["0.40","10"]],"asks":[["0.42","10"]]})",
                         R"({"kind":"payoff","scenario":"A","payouts":["1"]})"});
  }
  void sql(const std::string& statement, std::initializer_list<std::string> params) {
    sqlite_db db = home_.db();
    exec_sql(db, statement, params);
  }
  // New records text for the object, with its stored hash made to match it.
  void replace_rows(const std::string& id, const std::string& rows) {
    sql("UPDATE objects SET rows=?,meta=json_set(meta,'$.normalized_sha256',?) WHERE sha=?",
        {rows, sha256_hex(rows), id});
  }
  int imports_ = 0;
};

TEST_F(InputIntegrity, TamperedInputsAreReportedAndEndTheRunFailed) {
  struct row {
    const char* name;
    std::function<void(const std::string& id)> tamper;
    const char* preflight_errors;  // the object's errors; nullptr when it is no longer in the project
    const char* run_error;
  } cases[] = {
      {"original edited", [&](const std::string& id) { write_file(original_path(id), "edited"); },
       R"(["original_hash_mismatch"])", "original_hash_mismatch"},
      {"original deleted", [&](const std::string& id) { std::remove(original_path(id).c_str()); },
       R"(["missing_original_object"])", "missing_original_object"},
      {"reference only, and no original either",
       [&](const std::string& id) {
         sql("UPDATE objects SET meta=json_set(meta,'$.reference_only',json('true')) WHERE sha=?", {id});
         std::remove(original_path(id).c_str());
       },
       R"(["missing_original_reference_only"])", "missing_original_reference_only"},
      {"reference_only as the text true",
       [&](const std::string& id) {
         sql("UPDATE objects SET meta=json_set(meta,'$.reference_only','true') WHERE sha=?", {id});
       },
       "[]", "ok"},
      {"normalization version",
       [&](const std::string& id) {
         sql("UPDATE objects SET meta=json_set(meta,'$.normalized_version','normalized-records-0') WHERE sha=?", {id});
       },
       R"(["source_normalization_version_mismatch"])", "source_normalization_version_mismatch"},
      {"records edited",
       [&](const std::string& id) { sql("UPDATE objects SET rows=replace(rows,'0.42','0.43') WHERE sha=?", {id}); },
       R"(["normalized_hash_missing_or_mismatch"])", "normalized_hash_missing_or_mismatch"},
      {"normalized hash removed",
       [&](const std::string& id) {
         sql("UPDATE objects SET meta=json_remove(meta,'$.normalized_sha256') WHERE sha=?", {id});
       },
       R"(["normalized_hash_missing_or_mismatch"])", "normalized_hash_missing_or_mismatch"},
      {"version, records and original at once",
       [&](const std::string& id) {
         sql("UPDATE objects SET meta=json_set(meta,'$.normalized_version',1),rows=rows||' ' WHERE sha=?", {id});
         write_file(original_path(id), "edited");
       },
       R"(["source_normalization_version_mismatch","normalized_hash_missing_or_mismatch","original_hash_mismatch"])",
       "source_normalization_version_mismatch"},
      {"a record that is not an object",
       [&](const std::string& id) {
         replace_rows(id, R"([{"kind":"book","venue":"v","market_id":"m","unit":"token","ts_ms":1,"snapshot":true,)"
                          R"("bids":[],"asks":[]},7,"x"])");
       },
       R"(["record_must_be_object"])", "record_must_be_object"},
      {"object gone from the store",
       [&](const std::string& id) {
         sql("DELETE FROM links WHERE sha=?", {id});
         sql("DELETE FROM objects WHERE sha=?", {id});
       },
       nullptr, "missing_source_object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = import_books();
    const std::string id = prepare("history", std::vector{object});
    c.tamper(object);
    if (c.preflight_errors) {
      json_value plan = ok("task_preflight", obj({{"module", "history"},
                                                  {"parameters", json_value::object()},
                                                  {"input_ids", ids({object})}}));
      EXPECT_EQ(plan["objects"].at(0)["errors"], J(c.preflight_errors));
      EXPECT_EQ(plan["can_prepare"].is_true(), std::string(c.preflight_errors) == "[]");
    }
    EXPECT_EQ(outcome(run("task_run", obj({{"id", id}}))), c.run_error);
    const task_row_state row = task(id);
    if (std::string(c.run_error) == "ok") {
      EXPECT_EQ(row.status, "completed");
    } else {
      EXPECT_EQ(row.status, "failed");
      EXPECT_EQ(row.error, c.run_error);
      EXPECT_FALSE(row.result.has_value());
    }
  }
}

TEST_F(InputIntegrity, AnObjectStaysInItsProjectWhileATaskNamesIt) {
  const std::string object = import_books();
  const std::string id = prepare("history", std::vector{object});
  write_file(original_path(object), "edited after preparation");
  EXPECT_EQ(outcome(run("task_run", obj({{"id", id}}))), "original_hash_mismatch");
  EXPECT_EQ(outcome(run("object_remove", obj({{"id", object}}))), "source_referenced_by_frozen_task");
  EXPECT_EQ(ok("task_remove", obj({{"id", id}})), obj({{"removed", true}}));
  EXPECT_EQ(ok("object_remove", obj({{"id", object}})), obj({{"removed_from_project", true}}));
}

// The preflight reads stored texts strictly, the run with the ordinary reader.
TEST_F(InputIntegrity, AMetaWithARepeatedKeyFailsThePreflightButNotTheRun) {
  const std::string object = import_books();
  const std::string id = prepare("history", std::vector{object});
  sql("UPDATE objects SET meta=substr(meta,1,length(meta)-1)||',\"venue\":\"w\"}' WHERE sha=?", {object});
  auto plan = run("task_preflight", obj({{"module", "history"}, {"parameters", json_value::object()}}));
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with("duplicate_json_key")) << plan.error();
  auto result = run("task_run", obj({{"id", id}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["input_sources"].at(0)["venue"], json_value("w"));
}

}  // namespace
}  // namespace varnoke::testing
