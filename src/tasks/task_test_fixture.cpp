/*
 * Drives the task actions against a temporary workspace while the test controls time, the identity
 * check, the file dialogs and the module call. The constructor installs the clock before it signs
 * in, and the destructor removes the clock and the module runner again. A test first stores
 * objects, then prepares or inserts tasks over their ids, runs them through the dispatcher and
 * reads the rows back over a fresh connection. One atomic millisecond counter feeds both the clock
 * and the ids of inserted tasks.
 */
#include "tasks/task_test_fixture.h"

#include "common/sha256.h"
#include "common/time_text.h"
#include "workspace/object_store.h"

namespace varnoke {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of json_value and not in the testing one.
void PrintTo(const json_value& value, std::ostream* os) { *os << to_compact_json(value); }
}  // namespace varnoke

namespace varnoke::testing {

namespace {
constexpr const char* kBase = "https://id-a.varnoke.test";
constexpr const char* kToken = "token-of-twenty-bytes-or-more";
}  // namespace

// Text that doesn't parse fails the test but still yields JSON null, so the caller goes on with
// that value.
json_value J(std::string_view text) {
  auto v = parse_strict_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json_value());
}

json_value obj(std::initializer_list<std::pair<std::string, json_value>> members) {
  json_value v = json_value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

json_value ids(std::initializer_list<std::string> list) {
  json_value v = json_value::array();
  for (const std::string& id : list) v.push_back(id);
  return v;
}

// Folding success and error into one string lets a single EXPECT_EQ cover both, and a mismatch
// prints the actual error text.
std::string outcome(const Result<json_value>& r) { return r ? std::string("ok") : r.error(); }

TaskTest::TaskTest()
    : gate_([this](const std::string&, const std::string&) -> Result<json_value> {
        // The lambda reads refuse_with_ at each check, so a test can set it after the sign-in and
        // have the next check refused. The member is declared before gate_ and is therefore
        // constructed first.
        if (refuse_with_) return fail(*refuse_with_);
        return obj({{"id", "user-1"}, {"email", "r@example.test"}});
      }) {
  set_clock_for_testing([this] {
    // fetch_add returns the value before the step, so the first reading is 1700000000000 ms, given
    // out as 1700000000 s and 0 ns. A reading of 1700000000123 ms becomes 1700000000 s and
    // 123000000 ns.
    const std::int64_t now = clock_ms_.fetch_add(1);
    // The countdown moves only while it is positive, so the hook fires once and then rests at
    // zero. The time of this reading was already taken, so the hook can't change it.
    if (readings_until_hook_.load() > 0 && --readings_until_hook_ == 0) clock_hook_();
    return unix_time{now / 1000, static_cast<std::uint32_t>(now % 1000) * 1'000'000u};
  });
  sign_in();
}

TaskTest::~TaskTest() {
  // The clock lambda holds a pointer to this fixture. Left installed, it would reach into a
  // destroyed object at the next reading.
  set_clock_for_testing(nullptr);
  set_module_runner_for_testing(nullptr);
}

void TaskTest::sign_in() {
  auto user = gate_.activate_session(kBase, kToken);
  // ASSERT_TRUE returns from this function only. Called by the constructor, a refusal marks the
  // test as failed but construction still finishes.
  ASSERT_TRUE(user.has_value()) << user.error();
}

Result<json_value> TaskTest::run(const std::string& action, const json_value& payload) {
  return dispatch_research_action(action, payload, *home_.ws, gate_, dialogs_, credentials_);
}

json_value TaskTest::ok(const std::string& action, const json_value& payload) {
  auto r = run(action, payload);
  EXPECT_TRUE(r.has_value()) << action << " " << to_compact_json(payload) << ": " << r.error();
  // The snapshot comes written: read back, it can be looked into.
  return testing::read_back(r.value_or(json_value()));
}

std::string TaskTest::load_example() { return ok("load_example", json_value())["object_id"].as_string(); }

std::string TaskTest::import_lines(const std::string& name, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const std::string path = home_.tmp.dir() + "/" + name;
  write_file(path, text);
  // The import takes its file from the scripted dialog and not from the payload, so the path must
  // be queued before the action runs.
  dialogs_.queue_open(path);
  return ok("import", json_value::object())["object_id"].as_string();
}

// The ingest takes the raw text and the parsed records side by side, so line i and record i must
// come from the same string. Market ids repeat after 50 rows, but times don't: rows 0 and 50 are
// both "m0", at 1000 and 1050, so no two rows of one call are equal.
std::string TaskTest::ingest_books(std::size_t count) {
  std::string raw;
  json_array records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = R"({"asks":[["0.42","100"]],"bids":[["0.40","100"]],"kind":"book","market_id":"m)" +
                       std::to_string(i % 50) + R"(","outcome":"YES","snapshot":true,"ts_ms":)" +
                       std::to_string(1000 + i) + R"(,"unit":"token","venue":"v"})";
    raw += line + "\n";
    records.push_back(J(line));
  }
  auto answer = ingest_into_active_project(home_.home(), raw, "books.jsonl", obj({{"venue", "v"}}),
                                           std::move(records));
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer ? (*answer)["object_id"].as_string() : std::string();
}

std::string TaskTest::prepare(const std::string& module, const std::optional<std::vector<std::string>>& inputs,
                              const json_value& parameters) {
  json_value payload = obj({{"module", module}, {"parameters", parameters}});
  // Absent inputs leave "input_ids" out of the payload, whereas an empty vector sends an empty
  // list. The action sees two different requests.
  if (inputs) {
    json_value list = json_value::array();
    for (const std::string& id : *inputs) list.push_back(id);
    payload.set("input_ids", std::move(list));
  }
  json_value answer = ok("task_prepare", payload);
  EXPECT_EQ(answer["status"], json_value("prepared"));
  return answer["id"].is_string() ? answer["id"].as_string() : std::string();
}

std::string TaskTest::insert_task(const std::string& module, const std::string& status, const std::string& inputs,
                                  const std::string& parameters) {
  // Stepping the counter directly gives the row an id of its own without counting as a clock
  // reading, so an armed hook comes no closer.
  const std::string id = "task-" + std::to_string(clock_ms_.fetch_add(1));
  sqlite_db db = home_.db();
  // Nothing is checked here: module, status, inputs and parameters are stored as given, under the
  // project that is active now. The creation time is the same for all rows inserted this way, so
  // it can't order them.
  exec_sql(db,
           "INSERT INTO tasks(id,project,module,status,inputs,parameters,created_at) "
           "VALUES(?,(SELECT value FROM settings WHERE key='active_project'),?,?,?,?,'2026-01-01T00:00:00+00:00')",
           {id, module, status, inputs, parameters});
  return id;
}

task_row_state TaskTest::task(const std::string& id) {
  sqlite_db db = home_.db();
  auto stmt = db.prepare("SELECT status,error,result,run_token FROM tasks WHERE id=?");
  EXPECT_TRUE(stmt.has_value());
  (void)stmt->bind_text(1, id);
  auto row = stmt->step();
  // A failed step and a missing row both end in a test failure and an empty state.
  if (!row || !*row) {
    ADD_FAILURE() << "no task " << id;
    return {};
  }
  return {*stmt->column_text(0), *stmt->column_optional_text(1), *stmt->column_optional_text(2),
          *stmt->column_optional_text(3)};
}

std::string TaskTest::original_path(const std::string& object_id) const {
  return home_.home() + "/objects/" + object_id;
}

void TaskTest::on_clock_reading(int n, std::function<void()> during) {
  // The function goes in before the counter, because the counter is what arms it: the clock calls
  // the hook as soon as the count reaches zero.
  clock_hook_ = std::move(during);
  readings_until_hook_ = n;
}

void TaskTest::during_module(std::function<void()> during) {
  // The callback is captured by value and outlives this call. It stays installed until a test or
  // the destructor clears the runner. If it throws, the real module isn't called and the exception
  // leaves through the runner.
  set_module_runner_for_testing([during](const analysis::module_entry& module, const analysis::module_input& input,
                                         analysis::module_output& output) {
    during();
    return module.run(input, output);
  });
}

}  // namespace varnoke::testing
