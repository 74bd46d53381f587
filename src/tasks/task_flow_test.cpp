// The road of a task through the dispatcher: the registry, then preflight,
// preparation and run over the synthetic example, and the state that lists
// the stored result.
#include "sources/source_catalog.h"
#include "tasks/module_registry.h"
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

class TaskFlow : public TaskTest {};

constexpr const char* kSyntheticSentence =
    "Synthetic illustrative records are included. This run is not historical market evidence.";

TEST_F(TaskFlow, RegistryListsTheModulesAndSourcesWhateverTheWorkspaceHolds) {
  // The expected answer is built from the registry and catalog functions themselves, so this test
  // covers how the dispatcher puts them together; the size check guards against an empty or
  // shortened catalog.
  json_value sources = json_value::array();
  for (const auto& entry : build_catalog_entries()) sources.push_back(serialize_catalog_entry(entry));
  const json_value expected = obj({{"modules", module_registry()}, {"sources", sources}});
  ASSERT_EQ(sources.size(), 15u);
  EXPECT_EQ(to_compact_json(ok("registry", json_value())), to_compact_json(expected));
  const std::string example = load_example();
  prepare("history", std::vector{example});
  // By now the workspace holds an object and a prepared task, and the arguments carry an empty
  // module list and a number for the sources. None of this may show in the answer.
  EXPECT_EQ(to_compact_json(ok("registry", J(R"({"modules":[],"sources":5})"))), to_compact_json(expected));
  json_value answer = ok("registry", json_value());
  EXPECT_EQ(answer["modules"].at(0)["id"], json_value("economics"));
  EXPECT_EQ(answer["modules"].at(9)["id"], json_value("combo"));
  EXPECT_EQ(answer["sources"].at(0)["id"], json_value(build_catalog_entries().front().id));
}

TEST_F(TaskFlow, TheExampleRunsFromPreflightToTheStateSnapshot) {
  const std::string example = load_example();
  // Without input_ids, preflight selects every object of the active project, which here is the
  // example alone.
  const json_value plan = ok("task_preflight", obj({{"module", "weather"}, {"parameters", json_value::object()}}));
  EXPECT_TRUE(plan["can_prepare"].is_true()) << to_compact_json(plan);
  EXPECT_EQ(plan["input_ids"], ids({example}));
  // A warning does not stand in the way of preparation: can_prepare is true although the example
  // is marked as synthetic.
  EXPECT_EQ(plan["objects"].at(0)["warnings"], J(R"(["synthetic_data"])"));

  const std::string id = prepare("weather", std::nullopt);
  const json_value result = ok("task_run", obj({{"id", id}}));
  EXPECT_EQ(result["schema"], json_value("varnoke-analysis-v1"));
  EXPECT_EQ(result["kernel_version"], json_value("research-kernel-0.5.0"));
  EXPECT_EQ(result["module"], json_value("weather"));
  EXPECT_EQ(result["input_rows"], json_value(11));
  EXPECT_EQ(result["source_object_ids"], ids({example}));
  ASSERT_EQ(result["input_sources"].size(), 1u);
  EXPECT_EQ(result["input_sources"].at(0)["provider"], json_value("synthetic_fixture"));
  EXPECT_EQ(result["input_sources"].at(0)["object_id"], json_value(example));
  EXPECT_TRUE(result["completed_at"].is_string());
  EXPECT_TRUE(result["verified_profit"].is_null());
  // The sentence closes the list, after a code that sorts behind it.
  const json_array& events = result["quality_events"].as_array();
  ASSERT_EQ(events.size(), 3u) << to_compact_json(result["quality_events"]);
  EXPECT_EQ(events[1], json_value("weather_cohort_identity_incomplete"));
  EXPECT_EQ(events[2], json_value(kSyntheticSentence));

  // The result is compared in three places, the answer of task_run, the state's list and the
  // stored row, and has to be the same text in each.
  const json_value state = ok("state", json_value());
  ASSERT_EQ(state["tasks"].size(), 1u);
  const json_value& listed = state["tasks"].at(0);
  EXPECT_EQ(listed["status"], json_value("completed"));
  EXPECT_EQ(listed["id"], json_value(id));
  EXPECT_EQ(to_compact_json(listed["result"]), to_compact_json(result));
  EXPECT_EQ(listed["inputs"], ids({example}));
  EXPECT_TRUE(listed["error"].is_null());
  const task_row_state row = task(id);
  ASSERT_TRUE(row.run_token.has_value());
  EXPECT_EQ(row.run_token->size(), 36u);
  EXPECT_EQ(*row.result, to_compact_json(result));
}

// What the kernel receives: every record with the run's provenance only, in
// input order; `stream` from the meta's stream_id text, else config_version,
// else the object id.
TEST_F(TaskFlow, EveryRecordCarriesTheRunsProvenance) {
  // The number 7 as stream_id and the number 4 as config_version are there to show that only text
  // counts: the second meta falls back to "cfg-3", the third to the object id.
  struct row {
    const char* meta;
    const char* stream;  // nullptr: the object id
  } cases[] = {
      {R"({"provider":"p","source_type":"file","received_at":"t0","stream_id":"s-1","config_version":"c"})", "s-1"},
      {R"({"provider":{"n":1},"stream_id":7,"config_version":"cfg-3"})", "cfg-3"},
      {R"({"venue":"v","config_version":4})", nullptr},
  };
  std::vector<std::string> objects;
  for (const auto& c : cases) {
    // The scenario is "0", "1" or "2", which makes the stored texts differ and later tells which
    // object a record came from. The forged _provenance has to be gone when the kernel sees the
    // record.
    std::string line = R"({"kind":"payoff","scenario":")" + std::to_string(objects.size()) +
                       R"(","payouts":["1"],"_provenance":{"object_id":"forged"}})";
    auto answer = ingest_into_active_project(home_.home(), line, "p.jsonl", J(c.meta), json_array{J(line), J(line)});
    ASSERT_TRUE(answer) << answer.error();
    objects.push_back((*answer)["object_id"].as_string());
  }
  json_array seen;
  // Keeps a copy of the rows as the module receives them, then runs the real module so that the
  // task can complete.
  set_module_runner_for_testing([&](const analysis::module_entry& m, const analysis::module_input& in,
                                    analysis::module_output& out) {
    seen = in.rows;
    return m.run(in, out);
  });
  // The ids are given in the order 2, 0, 1, yet the records are expected in the order 0, 1, 2 in
  // which the objects were ingested, because preflight lists its input ids in project order.
  ok("task_run", obj({{"id", prepare("negrisk", std::vector{objects[2], objects[0], objects[1]})}}));
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Two records were stored per object, so rows 0 and 1 belong to case 0, rows 2 and 3 to case
    // 1, and rows 4 and 5 to case 2.
    const auto& c = cases[i / 2];
    const json_value meta = J(c.meta);
    // Members that a meta lacks, such as received_at in the second case, are read from it in the
    // same way as row_provenance does, so the comparison also covers absent values.
    const json_value expected = obj({{"object_id", objects[i / 2]},
                                     {"provider", meta["provider"]},
                                     {"source_type", meta["source_type"]},
                                     {"stream", c.stream ? json_value(c.stream) : json_value(objects[i / 2])},
                                     {"received_at", meta["received_at"]}});
    EXPECT_EQ(to_compact_json(seen[i]["_provenance"]), to_compact_json(expected)) << i;
    EXPECT_EQ(seen[i]["scenario"], json_value(std::to_string(i / 2)));
  }
}

}  // namespace
}  // namespace varnoke::testing
