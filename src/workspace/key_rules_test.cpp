/*
 * Puts each document of one table through the secret, sensitive, redaction and nothing-to-redact
 * functions, so that their answers on the same input can be held against each other. A second test
 * pins the exemption of flag members by exact name and value type.
 */
#include "workspace/key_rules.h"

#include <gtest/gtest.h>

#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::parse_or_die;

TEST(KeyRules, CasesAsOneTable) {
  struct row {
    const char* doc;
    bool secret;
    bool sensitive;
    const char* redacted;  // nullptr: unchanged
  };
  // Expected texts are in the member order of to_compact_json, which is why "proxy_url" and
  // "endpoint" come back with "endpoint" first. One row spells "api_key" with a non-ASCII
  // character in place of the k and still expects a hit, with the name kept as written. Its
  // literal is split after the last escape because the following "e" is a hex digit and would be
  // read into it.
  const row cases[] = {
      {R"({"API_KEY":null})", true, true, R"({"API_KEY":"[redacted]"})"},
      {R"({"has_credential":true})", false, false, nullptr},
      {R"({"Has_Credential":true})", true, false, R"({"Has_Credential":"[redacted]"})"},
      {R"({"has_credential":{"api_key":1}})", true, true, R"({"has_credential":"[redacted]"})"},
      {R"({"has_password":true})", true, false, nullptr},
      {R"({"has_password":"yes"})", true, true, R"({"has_password":"[redacted]"})"},
      {R"({"max_reward_per_account":100})", false, false, nullptr},
      {R"({"max_reward_per_account":"100"})", false, true, R"({"max_reward_per_account":"[redacted]"})"},
      {R"({"account_consent":true})", false, false, nullptr},
      {R"({"account_consent":1})", false, true, R"({"account_consent":"[redacted]"})"},
      {R"({"account_fee_certified":false})", false, false, nullptr},
      {R"({"accountant":3,"emails":[]})", false, true, R"({"accountant":"[redacted]","emails":"[redacted]"})"},
      // The added needles: "credential" and "apikey" are redacted, "refresh_token" is a secret.
      {R"({"credentials":"x"})", true, false, R"({"credentials":"[redacted]"})"},
      {R"({"myApiKey":"x"})", true, false, R"({"myApiKey":"[redacted]"})"},
      {R"({"refresh_token":"x"})", true, false, R"({"refresh_token":"[redacted]"})"},
      {R"({"proxy_url":"x","endpoint":"y"})", false, false, R"({"endpoint":"[redacted]","proxy_url":"[redacted]"})"},
      {R"({"private_key":"k"})", true, false, R"({"private_key":"[redacted]"})"},
      {R"({"Authorization":"Bearer x"})", true, true, R"({"Authorization":"[redacted]"})"},
      {R"({"access_token":"x"})", true, true, R"({"access_token":"[redacted]"})"},
      {R"({"token":"x"})", false, false, nullptr},
      {R"({"note":"my password is secret"})", false, false, nullptr},
      {R"([{"wallet":"0x1"},2])", false, true, R"([{"wallet":"[redacted]"},2])"},
      {R"("password")", false, false, nullptr},
      {R"({"a":{"b":[{"secret_x":1,"y":2}]}})", true, true, R"({"a":{"b":[{"secret_x":"[redacted]","y":2}]}})"},
      {R"({"profile":{"wallet":{"id":1}}})", false, true, R"({"profile":{"wallet":"[redacted]"}})"},
      {"{\"api_\xe2\x84\xaa" "ey\":1}", true, true, "{\"api_\xe2\x84\xaa" "ey\":\"[redacted]\"}"},
      {R"({"price":"1.50","n":[1,2.0]})", false, false, nullptr},
      // Values redaction gives already, beside others it replaces.
      {R"({"proxy":"[redacted]","wallet":["[redacted]"]})", false, true, R"({"proxy":"[redacted]","wallet":"[redacted]"})"},
      {R"([{"endpoint":"[redacted]","n":{"email":"[redacted]"}}])", false, true, nullptr},
      {R"({"has_password":false,"note":"[redacted]"})", true, false, nullptr},
  };
  for (const auto& c : cases) {
    const json_value doc = parse_or_die(c.doc);
    // redact_value works in place on a copy; this second copy shows at the end of the loop that
    // the document passed in was not touched.
    const json_value before = doc;
    EXPECT_EQ(has_secret_key(doc), c.secret) << c.doc;
    EXPECT_EQ(has_sensitive_key(doc), c.sensitive) << c.doc;
    // Without an expected text, the result has to equal the document's own compact form.
    EXPECT_EQ(to_compact_json(redact_value(doc)), c.redacted ? c.redacted : to_compact_json(doc)) << c.doc;
    // The answer is derived from the other columns, since an unchanged document isn't enough.
    // {"has_password":true} survives redaction but has a secret name, so false is expected. The
    // row whose "endpoint" and "email" already hold the replacement is sensitive, yet expects
    // true.
    EXPECT_EQ(redaction_finds_nothing(doc), !c.secret && c.redacted == nullptr) << c.doc;
    EXPECT_EQ(doc, before);
  }
}

TEST(KeyRules, ExemptFlagsNeedExactNameAndType) {
  EXPECT_TRUE(is_exempt_flag_key("has_password", json_value(false)));
  EXPECT_FALSE(is_exempt_flag_key("Has_Password", json_value(false)));
  // Null is no boolean, so a flag without a value loses its exemption.
  EXPECT_FALSE(is_exempt_flag_key("has_password", json_value()));
  // The limit is exempt with a JSON number, fractions included, and a boolean doesn't stand in for
  // one.
  EXPECT_TRUE(is_exempt_flag_key("max_reward_per_account", json_value::number_from_text("1.5")));
  EXPECT_FALSE(is_exempt_flag_key("max_reward_per_account", json_value(true)));
  EXPECT_FALSE(is_exempt_flag_key("other", json_value(true)));
}

}  // namespace
}  // namespace varnoke
