// The collection action's limits and health without any network: the
// operation "" passes the budgets, counts, and fails in the fetch before
// anything is sent ("unsupported_operation").
#include "sources/source_collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/time_text.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;
using testing::query_count;

// This is 2023-11-14T22:13:20 UTC in milliseconds. It is a whole second, so the expected "at" text
// needs no fraction.
constexpr std::int64_t kNow = 1'700'000'000'000;

json_value read(const std::string& text) { return parse_json(text).value(); }

// Each test gets a fresh fixture, so profiles, logged requests and injected store failures do not
// carry over. The clock is set through a free function and would outlast the fixture, which is why
// TearDown resets it.
class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override { at(kNow); }
  void TearDown() override { set_clock_for_testing(nullptr); }

  // Splits milliseconds into seconds and nanoseconds: kNow + 29'999 becomes 1700000029 s and
  // 999'000'000 ns. Time stands still until the next call, so window edges can be tested to the
  // millisecond.
  void at(std::int64_t ms) {
    set_clock_for_testing([ms] {
      return unix_time{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
    });
  }
  // Replacing a row drops its earlier health, because a column left out of the INSERT takes its
  // default. A test can therefore reuse an id without inheriting a cooldown.
  void profile(const std::string& id, const std::string& config, const char* health = nullptr) {
    auto db = home.db();
    exec_sql(db, "INSERT OR REPLACE INTO sources(id,config) VALUES(?,?)", {id, config});
    if (health) exec_sql(db, "UPDATE sources SET health=? WHERE id=?", {health, id});
  }
  // All rows get the same time, so a whole batch lies on one side of a window's edge.
  void log_requests(const std::string& id, int count, std::int64_t at_ms) {
    auto db = home.db();
    for (int i = 0; i < count; ++i)
      exec_sql(db, "INSERT INTO requests VALUES(?,?)", {id, std::to_string(at_ms)});
  }
  std::int64_t logged(const std::string& id) {
    auto db = home.db();
    return query_count(db, "SELECT COUNT(*) FROM requests WHERE source=?", {id});
  }
  // Gives JSON null when the column is NULL, which the tests read as "no health written". The
  // profile's row must exist, or the step expectation fails.
  json_value health(const std::string& id) {
    auto db = home.db();
    auto stmt = db.prepare("SELECT health FROM sources WHERE id=?").value();
    EXPECT_TRUE(stmt.bind_text(1, id).has_value());
    EXPECT_TRUE(stmt.step().value());
    auto text = stmt.column_optional_text(0).value();
    return text ? read(*text) : json_value();
  }
  Result<json_value> collect(const std::string& id, const std::string& operation = "") {
    return source_collect(*home.ws, store, id, operation);
  }

  open_home home;
  memory_credential_store store;
};

// An unknown id and an empty one get the same answer. The counts at the end show that none of
// these refusals used up a request.
TEST_F(CollectTest, RefusalsBeforeTheBudgetWriteNothing) {
  EXPECT_EQ(collect("poly"), fail("source_configuration_required"));
  EXPECT_EQ(collect(""), fail("source_configuration_required"));
  profile("poly", R"({"source_id":"poly","enabled":false})");
  EXPECT_EQ(collect("poly"), fail("source_paused"));
  profile("kalshi", R"({"source_id":)");
  EXPECT_NE(collect("kalshi").error().find("line 1"), std::string::npos);
  // The retry time lies 30 s after kNow, so the cooldown refuses first and must leave this health
  // text as it is.
  profile("noaa", "{}", R"({"retry_not_before_ms":1700000030000})");
  EXPECT_EQ(collect("noaa"), fail("source_rate_limit_cooldown"));
  for (const char* id : {"poly", "kalshi", "noaa"}) {
    EXPECT_EQ(logged(id), 0) << id;
  }
  EXPECT_EQ(to_compact_json(health("noaa")), R"({"retry_not_before_ms":1700000030000})");
}

// The five collections here share one profile and one instant, which stays below the default of 10
// a minute. With more than ten cases the budget would answer instead.
TEST_F(CollectTest, APausedFlagIsOnlyTheValueFalse) {
  for (const char* enabled : {"true", "\"false\"", "0", "null"}) {
    profile("poly", std::string(R"({"enabled":)") + enabled + "}");
    EXPECT_EQ(collect("poly"), fail("unsupported_operation")) << enabled;
  }
  profile("poly", "{}");
  EXPECT_EQ(collect("poly"), fail("unsupported_operation"));
}

TEST_F(CollectTest, AFailedFetchCountsAndIsRecordedWithoutCooldown) {
  profile("poly:a", R"({"source_id":"poly"})");
  EXPECT_EQ(collect("poly:a", "tickers"), fail("unsupported_operation"));
  // Requests are logged under the profile's id "poly:a", not under its source_id "poly".
  EXPECT_EQ(logged("poly:a"), 1);
  EXPECT_EQ(health("poly:a"), read(R"({"at":"2023-11-14T22:13:20+00:00","error":"unsupported_operation",)"
                                   R"("operation":"tickers","retry_not_before_ms":1700000000000,"status":"failed"})"));
  // The attempt's own time sets no cooldown.
  EXPECT_EQ(collect("poly:a", "book"), fail("missing_parameter:token"));
  EXPECT_EQ(logged("poly:a"), 2);
}

TEST_F(CollectTest, DailyBudgetAtItsBoundary) {
  profile("poly", "{}");
  // The rows are an hour old, so they count towards the default daily budget of 100 but not
  // towards the minute's.
  log_requests("poly", 99, kNow - 3'600'000);
  EXPECT_EQ(collect("poly"), fail("unsupported_operation"));  // the 100th
  EXPECT_EQ(collect("poly"), fail("request_budget_exceeded"));  // the 101st
  EXPECT_EQ(logged("poly"), 100);
  // A refusal writes no health.
  EXPECT_EQ(health("poly")["error"], json_value("unsupported_operation"));

  // Rows exactly a day old no longer count and are not pruned; older ones are, for every profile.
  profile("kalshi", R"({"daily_budget":1})");
  log_requests("kalshi", 1, kNow - kDayMs);
  log_requests("noaa", 3, kNow - kDayMs - 1);
  EXPECT_EQ(collect("kalshi"), fail("unsupported_operation"));
  EXPECT_EQ(collect("kalshi"), fail("request_budget_exceeded"));
  // The two rows are the one exactly a day old, kept though not counted, and the one collection
  // that passed. The refused collection added none.
  EXPECT_EQ(logged("kalshi"), 2);
  EXPECT_EQ(logged("noaa"), 0);
}

TEST_F(CollectTest, PerMinuteBudgetAndItsWindow) {
  profile("hl", "{}");
  // These rows are 59,999 ms old, the last age that still counts, so nine of them leave room for
  // one request under the default of 10.
  log_requests("hl", 9, kNow - kMinuteMs + 1);
  EXPECT_EQ(collect("hl"), fail("unsupported_operation"));  // the 10th in a minute
  EXPECT_EQ(collect("hl"), fail("request_budget_exceeded"));
  // A row exactly 60,000 ms old no longer counts against the minute.
  profile("hip3", "{}");
  log_requests("hip3", 10, kNow - kMinuteMs);
  EXPECT_EQ(collect("hip3"), fail("unsupported_operation"));
  // Separate profiles of one source have separate budgets.
  profile("hl:b", R"({"source_id":"hl","requests_per_minute":1})");
  EXPECT_EQ(collect("hl:b"), fail("unsupported_operation"));
  EXPECT_EQ(collect("hl:b"), fail("request_budget_exceeded"));
}

// Integers outside the range move to its nearer end: -7 becomes 1 and 50000 becomes 10000.
// 9223372036854775808 is one more than a signed 64-bit integer holds and gives the fallback 100,
// not the upper limit.
TEST_F(CollectTest, BudgetMembersAreIntegersHeldToTheirRanges) {
  struct row {
    const char* value;
    std::int64_t daily;
  };
  const row rows[] = {{"0", 1},      {"-7", 1},     {"50000", 10000}, {"100.0", 100},  {"\"100\"", 100},
                      {"1e2", 100},  {"null", 100}, {"37", 37},       {"9223372036854775808", 100}};
  for (const auto& r : rows) {
    EXPECT_EQ(budget_value(read(r.value), 1, 10000, 100), r.daily) << r.value;
  }
  // A null value, as for an absent member, takes the last argument as its fallback.
  EXPECT_EQ(budget_value(json_value(), 1, 60, 10), 10);
  EXPECT_EQ(budget_value(json_value(61), 1, 60, 10), 60);
  // A daily budget of 0 allows one request.
  profile("raydium", R"({"daily_budget":0})");
  EXPECT_EQ(collect("raydium"), fail("unsupported_operation"));
  EXPECT_EQ(collect("raydium"), fail("request_budget_exceeded"));
}

TEST_F(CollectTest, CooldownUntilTheRetryTime) {
  profile("kraken", "{}", R"({"status":"failed","retry_not_before_ms":1700000030000})");
  EXPECT_EQ(collect("kraken"), fail("source_rate_limit_cooldown"));
  at(kNow + 29'999);
  EXPECT_EQ(collect("kraken"), fail("source_rate_limit_cooldown"));
  // The retry time itself is already allowed; one millisecond earlier was still refused. Only this
  // attempt is logged, not the two refusals.
  at(kNow + 30'000);
  EXPECT_EQ(collect("kraken"), fail("unsupported_operation"));
  EXPECT_EQ(logged("kraken"), 1);
  // The attempt replaced the health and with it the cooldown.
  EXPECT_EQ(health("kraken")["retry_not_before_ms"], json_value(kNow + 30'000));

  // A health that does not read, or a retry time that is no integer, sets no cooldown.
  at(kNow);
  // The numbers lie well after kNow, so a collection that accepted one of them as a retry time
  // would answer with the cooldown instead.
  for (const char* h : {"not json", R"({"retry_not_before_ms":"1800000000000"})",
                        R"({"retry_not_before_ms":1.8e12})", R"([1800000000000])"}) {
    profile("xstocks", "{}", h);
    EXPECT_EQ(collect("xstocks"), fail("unsupported_operation")) << h;
  }
  EXPECT_FALSE(source_in_cooldown(kNow, read(R"({"retry_not_before_ms":1700000000000})")));
  EXPECT_TRUE(source_in_cooldown(kNow, read(R"({"retry_not_before_ms":1700000000001})")));
}

TEST_F(CollectTest, CredentialReadsAfterCounting) {
  // The store is opened for every profile; a provider's credential is read only when flagged.
  profile("pmxt", R"({"has_credential":true,"parameters":{}})");
  // The store holds no credential for this flagged profile, so the read fails. The request is
  // already counted by then, but unlike a failed fetch it leaves health null.
  EXPECT_EQ(collect("pmxt", "provider"), fail("secure_storage_read_failed"));
  EXPECT_EQ(logged("pmxt"), 1);
  EXPECT_TRUE(health("pmxt").is_null());
  store.inject({.open = true});
  profile("poly", "{}");
  EXPECT_EQ(collect("poly"), fail("secure_storage_unavailable"));
  EXPECT_EQ(logged("poly"), 1);
  // This injection takes the place of the open failure, so "poly" gets as far as the fetch while
  // "pmxt" fails on its read.
  store.inject({.read = true});
  EXPECT_EQ(collect("poly"), fail("unsupported_operation"));  // not flagged: never read
  EXPECT_EQ(collect("pmxt", "provider"), fail("secure_storage_read_failed"));
}

// The minute's budget of 60 is far above the 12 callers, so only the daily budget of 3 can refuse:
// 3 reach the fetch and 9 do not.
TEST_F(CollectTest, ConcurrentCollectionsNeverExceedTheBudget) {
  profile("kalshi", R"({"daily_budget":3,"requests_per_minute":60})");
  constexpr int kThreads = 12;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them. The answers are read only after every join.
  std::vector<std::string> answers(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      memory_credential_store own;
      auto r = source_collect(*home.ws, own, "kalshi", "");
      answers[i] = r ? "ok" : r.error();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "unsupported_operation"), 3);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "request_budget_exceeded"), kThreads - 3);
  EXPECT_EQ(logged("kalshi"), 3);
}

}  // namespace
}  // namespace varnoke
