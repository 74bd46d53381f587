#include "host/bridge_answer.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(BridgeAnswer, OnlyTheOutcomeMemberAsksForTheOutcomeAlone) {
  for (const char* call : {R"({"command":"research","reply":"outcome"})", R"({"reply":"outcome"})"}) {
    EXPECT_TRUE(asks_outcome_only(*parse_json(call))) << call;
  }
  for (const char* call : {R"({"command":"research"})", R"({"reply":"Outcome"})", R"({"reply":true})",
                           R"({"reply":["outcome"]})", R"({"reply":null})", R"(["reply","outcome"])"}) {
    EXPECT_FALSE(asks_outcome_only(*parse_json(call))) << call;
  }
}

// The outcome alone drops the value; a failure reads the same either way.
TEST(BridgeAnswer, TheOutcomeAloneIsOkOrTheErrorEnvelope) {
  json_value value = json_value::object();
  value.set("tasks", json_value::array());
  EXPECT_EQ(answer_envelope(value, true).view(), R"({"ok":true})");
  EXPECT_EQ(answer_envelope(value, false).view(), R"({"ok":true,"value":{"tasks":[]}})");
  for (bool outcome_only : {true, false}) {
    EXPECT_EQ(answer_envelope(fail("unknown_project"), outcome_only).view(),
              R"({"error":"unknown_project","ok":false})");
  }
}

}  // namespace
}  // namespace varnoke
