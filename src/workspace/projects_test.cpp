/*
 * Runs the project and preferences actions on real workspaces and checks both what they answer and
 * what they store. Each test opens its own home, calls actions with JSON payloads and reads the
 * outcome back through another action, active_project_id or direct SQL. Direct SQL also sets up
 * rows the actions would not write themselves, such as preferences that do not parse. Errors are
 * mostly compared as whole texts, so rewording one fails the tests that expect it.
 */
#include <gtest/gtest.h>

#include "workspace/store_actions.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::exec_sql;
using testing::open_home;
using testing::parse_or_die;
using testing::query_count;

// Built as a value, not parsed from text, so names with tabs and line breaks need no JSON
// escaping.
json_value name_payload(const std::string& name) { return json_value(json_object{{"name", json_value(name)}}); }

TEST(ProjectCreate, TrimsChecksLengthAndActivates) {
  open_home h;
  struct row {
    std::string name;
    std::string expect;  // the stored name, or the error
    bool ok;
  };
  const std::string n200(200, 'n');
  // Three bytes a character: 66 of them make 198, and the two letters added below bring the name
  // exactly to the limit.
  const std::string cjk66 = [] { std::string s; for (int i = 0; i < 66; ++i) s += "\xe7\xa0\x94"; return s; }();
  const row cases[] = {
      {"  Alpha  ", "Alpha", true},
      {"\xe3\x80\x80\xc2\xa0\tBeta\xe2\x80\xa8\n", "Beta", true},  // Unicode white space both ends
      {"Two  words", "Two  words", true},
      {" " + n200 + " ", n200, true},
      {cjk66 + "ab", cjk66 + "ab", true},  // 200 bytes of UTF-8
      {n200 + "x", "invalid_project_name", false},
      {"   ", "invalid_project_name", false},
      {"", "invalid_project_name", false},
  };
  // The cases share one home, so the projects add up for the count after the loop.
  for (const auto& c : cases) {
    auto r = project_create_action(*h.ws, name_payload(c.name));
    if (!c.ok) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.expect);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // The answer holds just the id and the name; the creation time is stored but not returned.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)["name"], json_value(c.expect));
    const std::string id = (*r)["id"].as_string();
    EXPECT_EQ(id.size(), 36u);
    // In a hyphenated UUID the third group starts at index 14 (8 + 1 + 4 + 1), and its first digit
    // is the version.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(*active_project_id(h.home()), id);
  }
  auto db = h.db();
  // The three refused names added no row.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM projects"), 6);  // My Research and five created

  // A missing or non-text name counts as empty; names need not be unique.
  EXPECT_EQ(project_create_action(*h.ws, json_value()).error(), "invalid_project_name");
  EXPECT_EQ(project_create_action(*h.ws, parse_or_die(R"({"name":5})")).error(), "invalid_project_name");
  EXPECT_TRUE(project_create_action(*h.ws, name_payload("Alpha")));
  // One is the trimmed first case of the table, the other was created just above.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM projects WHERE name='Alpha'"), 2);
}

TEST(Preferences, StoresObjectsOnlyWithinBudgetAndReadsBack) {
  open_home h;
  // With nothing stored yet, a read answers an empty object, whether the payload is null or an
  // object without "value".
  EXPECT_EQ(to_compact_json(*preferences_action(*h.ws, json_value())), "{}");
  EXPECT_EQ(to_compact_json(*preferences_action(*h.ws, parse_or_die("{}"))), "{}");

  auto stored = preferences_action(*h.ws, parse_or_die(R"({"value":{"modules":{"b":true,"a":false},"n":1.50}})"));
  ASSERT_TRUE(stored) << stored.error();
  // Members come back in ascending name order at each level, and 1.50 keeps its digits as written.
  EXPECT_EQ(to_compact_json(*stored), R"({"modules":{"a":false,"b":true},"n":1.50})");

  // Null is in the list because a "value" member that is present counts as a write, whatever it
  // holds.
  for (const char* bad : {R"({"value":null})", R"({"value":[]})", R"({"value":"x"})", R"({"value":3})"}) {
    auto r = preferences_action(*h.ws, parse_or_die(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid_preferences");
  }
  // The four refusals left the earlier preferences in place.
  EXPECT_EQ(to_compact_json(*preferences_action(*h.ws, json_value())), R"({"modules":{"a":false,"b":true},"n":1.50})");

  // {"k":"..."} is 8 bytes around the text: 15,992 characters make exactly 16,000.
  const auto sized = [](std::size_t n) {
    return json_value(json_object{{"value", json_value(json_object{{"k", json_value(std::string(n, 'x'))}})}});
  };
  EXPECT_TRUE(preferences_action(*h.ws, sized(15992)));
  EXPECT_EQ(preferences_action(*h.ws, sized(15993)).error(), "invalid_preferences");
  // The text one byte over was refused, so the one at the limit is still stored.
  EXPECT_EQ((*preferences_action(*h.ws, json_value()))["k"].as_string().size(), 15992u);
}

// The text is put in by SQL, past the checks made on writing, to show that reading does not repeat
// them.
TEST(Preferences, StoredTextIsReadLeniently) {
  open_home h;
  auto db = h.db();
  exec_sql(db, "INSERT OR REPLACE INTO settings VALUES('preferences',?)", {R"({"a":1,"a":2})"});
  // Of two members with the same name the later one wins.
  EXPECT_EQ(to_compact_json(*preferences_action(*h.ws, json_value())), R"({"a":2})");
  exec_sql(db, "INSERT OR REPLACE INTO settings VALUES('preferences',?)", {"[1]"});
  // An array would be refused as a new value, yet is returned when already stored.
  EXPECT_EQ(to_compact_json(*preferences_action(*h.ws, json_value())), "[1]");
  exec_sql(db, "INSERT OR REPLACE INTO settings VALUES('preferences',?)", {"{oops"});
  auto broken = preferences_action(*h.ws, json_value());
  ASSERT_FALSE(broken);
  // Only text that is not JSON fails, with the parser's message and position.
  EXPECT_NE(broken.error().find(" at line 1 column "), std::string::npos) << broken.error();
}

TEST(ProjectActivate, KnownIdAnswersSnapshotOthersUnknown) {
  open_home h;
  const std::string first = *active_project_id(h.home());
  auto second = project_create_action(*h.ws, name_payload("Second"));
  ASSERT_TRUE(second);
  for (const char* bad : {R"({"id":""})", R"({})", R"({"id":"nope"})", R"({"id":7})"}) {
    auto r = project_activate_action(*h.ws, parse_or_die(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "unknown_project");
  }
  // The id is used as received: with blanks around it names no project.
  EXPECT_EQ(project_activate_action(*h.ws, json_value(json_object{{"id", json_value(" " + first)}})).error(),
            "unknown_project");
  // Creating "Second" made it active, so going back to the first project is a real change.
  auto snap = project_activate_action(*h.ws, json_value(json_object{{"id", json_value(first)}}));
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_TRUE(snap->is_written());
  // The answer must match a state read separately afterwards, which shows it was built after the
  // switch.
  EXPECT_EQ(to_compact_json(*snap), to_compact_json(*workspace_state(*h.ws)));
  const json_value state = testing::read_back(*snap);
  EXPECT_EQ(state["active_project"], json_value(first));
  EXPECT_EQ(state["projects"].size(), 2u);
  EXPECT_EQ(*active_project_id(h.home()), first);
}

// The change alone: the same refusals, the same setting written, and no
// snapshot read (one that cannot be built does not fail it).
TEST(ProjectActivate, TheChangeAloneReadsNoSnapshot) {
  open_home h;
  const std::string first = *active_project_id(h.home());
  ASSERT_TRUE(project_create_action(*h.ws, name_payload("Second")));
  for (const char* bad : {R"({"id":""})", R"({})", R"({"id":"nope"})", R"({"id":7})"}) {
    EXPECT_EQ(activate_project(*h.ws, parse_or_die(bad)), fail("unknown_project")) << bad;
  }
  auto db = h.db();
  // Preferences that do not parse make the workspace state fail, which tells the two calls apart.
  exec_sql(db, "INSERT OR REPLACE INTO settings VALUES('preferences',?)", {"{oops"});
  const json_value payload(json_object{{"id", json_value(first)}});
  auto whole = project_activate_action(*h.ws, payload);
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().find(" at line 1 column "), std::string::npos) << whole.error();
  // The failed call above had already switched to the first project. Blanking the setting makes
  // sure the last check sees what activate_project itself wrote.
  exec_sql(db, "UPDATE settings SET value='' WHERE key='active_project'");
  auto alone = activate_project(*h.ws, payload);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_TRUE(alone->is_null());
  EXPECT_EQ(*active_project_id(h.home()), first);
}

TEST(ActiveProject, MissingRowIsTheNoRowsText) {
  open_home h;
  auto db = h.db();
  exec_sql(db, "DELETE FROM settings WHERE key='active_project'");
  EXPECT_EQ(active_project_id(h.home()).error(), "Query returned no rows");
  // The workspace state needs the active project too, so it fails with the same text.
  EXPECT_EQ(state_action(*h.ws, json_value()).error(), "Query returned no rows");
}

}  // namespace
}  // namespace varnoke
