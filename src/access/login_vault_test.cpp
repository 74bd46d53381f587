/*
 * Runs the vault's actions against an in-memory store and a real session gate whose verifier is a
 * lambda, so neither network nor keyring is needed. Tests steer the verifier through user_email
 * and failure, count its calls in verifications, and look behind the vault with stored() and
 * store.size(). A save succeeds only after sign_in() has given the gate a session. The test
 * framework builds a fresh fixture for each test, so sessions, entries and a broken mark do not
 * carry over.
 */
#include "access/login_vault.h"

#include <gtest/gtest.h>

#include <atomic>

namespace varnoke {
namespace {

const std::string kBase = "https://id-a.varnoke.test";
// The same text as kBase, which already is in origin form. It is kept apart because the store is
// keyed by the origin, whatever spelling the payload used.
const std::string kOrigin = "https://id-a.varnoke.test";
const std::string kToken = "tok-0123456789abcdefghij";
// Fifteen characters, so it passes the minimum of 12.
const std::string kPassword = "correct-horse-9";

json_value payload_of(std::initializer_list<std::pair<const char*, json_value>> members) {
  json_value p = json_value::object();
  for (auto& [k, v] : members) p.set(k, v);
  return p;
}

// The password is a json_value so that a test can pass null or a number. Load and forget use only
// the base, so their tests leave the e-mail empty.
json_value login(const std::string& email, json_value password = kPassword, std::string base = kBase) {
  return payload_of({{"base", base}, {"email", email}, {"password", password}});
}

struct LoginVaultTest : ::testing::Test {
  std::atomic<int> verifications{0};
  std::string user_email = "ann@example.com";
  Result<json_value> failure = json_value();  // null: answer the user
  // The members are read at each call, not when the gate is built, so a test can change the user
  // or the failure between sign-in and save.
  session_gate gate{[this](const std::string&, const std::string&) -> Result<json_value> {
    ++verifications;
    // Tests for an error, not for null: the initial null is a success value and falls through to
    // the user below.
    if (!failure) return failure;
    json_value u = json_value::object();
    u.set("id", "u1");
    u.set("email", user_email);
    u.set("status", "active");
    return u;
  }};
  memory_credential_store store;
  login_vault vault;

  Result<json_value> call(std::string_view action, const json_value& payload) {
    return vault.action(gate, store, action, payload);
  }
  void sign_in(const std::string& base = kBase) { ASSERT_TRUE(gate.activate_session(base, kToken)); }
  // Looks straight into the store, past the vault's checks, so the origin has to be given in its
  // normal form.
  std::optional<std::string> stored(const std::string& origin = kOrigin) {
    return store.peek(kLoginVaultService, origin);
  }
};

TEST_F(LoginVaultTest, SaveLoadForgetRoundTrip) {
  sign_in();
  EXPECT_EQ(to_compact_json(call("load", login("")).value()), R"({"saved":false})");
  // The last three bytes are U+2003, a space outside ASCII, which must be trimmed along with the
  // tab and the leading blanks.
  EXPECT_EQ(to_compact_json(call("save", login("  Ann@EXAMPLE.com\t\xE2\x80\x83")).value()),
            R"({"saved":true})");
  EXPECT_EQ(stored(), R"({"email":"ann@example.com","password":"correct-horse-9","saved":true})");
  // An upper-case host and the default port must lead to the entry saved under the plain base.
  EXPECT_EQ(to_compact_json(call("load", payload_of({{"base", "https://ID-A.varnoke.test:443"}})).value()),
            R"({"email":"ann@example.com","password":"correct-horse-9","saved":true})");
  EXPECT_EQ(to_compact_json(call("forget", login("")).value()), R"({"saved":false})");
  EXPECT_EQ(store.size(), 0u);
  // Nothing is left to remove, and the answer is still the same success.
  EXPECT_EQ(to_compact_json(call("forget", login("")).value()), R"({"saved":false})");
}

TEST_F(LoginVaultTest, EntriesArePerOrigin) {
  sign_in("https://id-a.varnoke.test:8080/");
  ASSERT_TRUE(call("save", login("ann@example.com", kPassword, "https://id-a.varnoke.test:8080")));
  EXPECT_TRUE(stored("https://id-a.varnoke.test:8080"));
  EXPECT_FALSE(stored("https://id-a.varnoke.test"));
  // Loading needs no matching session, so another origin simply has nothing saved. Only the save
  // below is tied to the session's origin.
  EXPECT_EQ(to_compact_json(call("load", login("")).value()), R"({"saved":false})");
  // The session's origin is :8080, so a save for the 443 origin is refused.
  EXPECT_EQ(call("save", login("ann@example.com")).error(), "research_session_changed");
}

TEST_F(LoginVaultTest, RecordRulesAnswerInvalidWithoutARequest) {
  sign_in();
  const std::string four_byte = "\xF0\x9F\x94\x91";  // one character, four bytes
  std::string pw128, pw129;
  // Gives 128 characters in 512 bytes, which passes only if the limit counts characters; one more
  // character makes pw129 too long.
  for (int i = 0; i < 128; ++i) pw128 += four_byte;
  pw129 = pw128 + four_byte;
  // 242 letters plus the 12 bytes of "@example.com" make 254; the row that appends "m" has 255.
  const std::string email254 = std::string(242, 'a') + "@example.com";
  // Pairs lie on both sides of each limit: 11 and 12, 128 and 129 characters, 254 and 255 bytes.
  // The numeric password has twelve digits, so it fails for its type and not its length.
  struct row {
    json_value payload;
    bool valid;
  } rows[] = {
      {login("ann@example.com", std::string(11, 'p')), false},
      {login("ann@example.com", std::string(12, 'p')), true},
      {login("ann@example.com", pw128), true},
      {login("ann@example.com", pw129), false},
      {login("ann@example.com", std::string(128, 'p')), true},
      {login("ann@example.com", std::string(129, 'p')), false},
      {login("ann@example.com", json_value()), false},
      {login("ann@example.com", json_value::number_from_text("123456789012")), false},
      {login("annexample.com"), false},
      {login(""), false},
      {payload_of({{"base", kBase}, {"email", 7}, {"password", kPassword}}), false},
      {login(email254), true},
      {login(email254 + "m"), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(to_compact_json(r.payload).substr(0, 80));
    verifications = 0;
    const std::string email = payload_text(r.payload, "email");
    // Signs in as the very user of the row, so a refusal can come only from the record rules and
    // not from a mismatch with the session.
    user_email = normalize_login_email(email);
    ASSERT_TRUE(gate.activate_session(kBase, kToken));
    // Drops the activation's own verification from the count, so that 1 or 0 below is the save's
    // share.
    verifications = 0;
    auto answer = call("save", r.payload);
    if (r.valid) {
      EXPECT_TRUE(answer) << answer.error();
      EXPECT_EQ(verifications, 1);
    } else {
      EXPECT_EQ(answer.error(), "login_vault_invalid");
      EXPECT_EQ(verifications, 0);
    }
  }
}

TEST_F(LoginVaultTest, SaveOnlyForTheSignedInUser) {
  // Without a session the gate's own error comes through unchanged.
  EXPECT_EQ(call("save", login("ann@example.com")).error(), "research_login_required");
  sign_in();
  EXPECT_EQ(call("save", login("bob@example.com")).error(), "research_session_changed");
  EXPECT_EQ(store.size(), 0u);
  // ASCII case of the user's address does not matter.
  user_email = "Ann@Example.COM";
  // A new activation is what gives the session the changed spelling of the address.
  sign_in();
  EXPECT_TRUE(call("save", login("ann@example.com")));
  // A failed verification is passed on and writes nothing.
  failure = fail("identity_verification_unavailable");
  // The new password is long enough to pass the record check, so the call does reach the failing
  // verifier.
  EXPECT_EQ(call("save", login("ann@example.com", std::string("another-password"))).error(),
            "identity_verification_unavailable");
  EXPECT_EQ(stored(), R"({"email":"ann@example.com","password":"correct-horse-9","saved":true})");
}

TEST_F(LoginVaultTest, UpdateIfSaved) {
  sign_in();
  // Nothing stored: still verifies first, then writes nothing.
  EXPECT_EQ(to_compact_json(call("update_if_saved", login("ann@example.com")).value()),
            R"({"saved":false})");
  EXPECT_EQ(verifications, 2);  // activation + this save
  EXPECT_EQ(store.size(), 0u);

  // Written directly, because the vault would refuse to save a login for someone who is not signed
  // in.
  ASSERT_TRUE(store.write({kLoginVaultService, kOrigin},
                          R"({"email":"other@example.com","password":"other-password","saved":true})"));
  // The stored address is another user's, so the update succeeds without writing and reports that
  // nothing was saved.
  EXPECT_EQ(to_compact_json(call("update_if_saved", login("ann@example.com")).value()),
            R"({"saved":false})");
  EXPECT_EQ(stored(), R"({"email":"other@example.com","password":"other-password","saved":true})");

  ASSERT_TRUE(call("save", login("ann@example.com")));
  // The leading space and capitals are normalized before the comparison, so this counts as the
  // stored user and replaces the password.
  EXPECT_EQ(to_compact_json(call("update_if_saved", login(" ANN@example.com", std::string("new-password-1"))).value()),
            R"({"saved":true})");
  EXPECT_EQ(stored(), R"({"email":"ann@example.com","password":"new-password-1","saved":true})");
}

TEST_F(LoginVaultTest, StoredTextThatIsNotARecord) {
  sign_in();
  // One text per stage of the check: it does not parse, its password has only 5 characters, or
  // "saved" is a string and not true.
  for (const char* text : {"not json", R"({"email":"ann@example.com","password":"short","saved":true})",
                           R"({"email":"ann@example.com","password":"correct-horse-9","saved":"true"})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store.write({kLoginVaultService, kOrigin}, text));
    EXPECT_EQ(call("load", login("")).error(), "login_vault_invalid");
    // An unreadable entry stops the update with an error; it is neither overwritten nor taken as
    // absent.
    EXPECT_EQ(call("update_if_saved", login("ann@example.com")).error(), "login_vault_invalid");
    // Forget never parses the text, which makes it the way out of an unreadable entry.
    EXPECT_EQ(to_compact_json(call("forget", login("")).value()), R"({"saved":false})");
    EXPECT_EQ(store.size(), 0u);
  }
  // The ordinary reader: a repeated key keeps its last value; other members are kept.
  ASSERT_TRUE(store.write({kLoginVaultService, kOrigin},
                          R"({"email":"x","email":"ann@example.com","password":"correct-horse-9","saved":true,"extra":1})"));
  // The members come out in alphabetical order, so "extra" lands before "password" although it was
  // stored last.
  EXPECT_EQ(to_compact_json(call("load", login("")).value()),
            R"({"email":"ann@example.com","extra":1,"password":"correct-horse-9","saved":true})");
}

TEST_F(LoginVaultTest, ActionAndBaseErrors) {
  EXPECT_EQ(call("load", payload_of({})).error(), "untrusted_identity_service");
  // Both the name and the base are wrong here, and the base is reported because it is resolved
  // first.
  EXPECT_EQ(call("Load", payload_of({})).error(), "untrusted_identity_service");
  EXPECT_EQ(call("Load", login("")).error(), "unknown_login_vault_action");
  EXPECT_EQ(call("load", login("", kPassword, "http://id-a.varnoke.test")).error(),
            "untrusted_identity_service");
}

// Each row makes one store operation fail and runs all four actions, but asserts only on those
// that depend on that operation.
TEST_F(LoginVaultTest, AnUnavailableStoreFailsEveryAction) {
  sign_in();
  struct row {
    memory_credential_store::failures f;
  } rows[] = {{{.open = true}}, {{.read = true}}, {{.write = true}}, {{.remove = true}}};
  for (const auto& r : rows) {
    store.inject(r.f);
    const bool open_fails = r.f.open;
    auto load = call("load", login(""));
    auto save = call("save", login("ann@example.com"));
    auto update = call("update_if_saved", login("ann@example.com"));
    auto forget = call("forget", login(""));
    if (open_fails || r.f.read) {
      EXPECT_EQ(load.error(), "login_vault_unavailable");
    }
    // The read row is not listed because a plain save never reads the old entry.
    if (open_fails || r.f.write) {
      EXPECT_EQ(save.error(), "login_vault_unavailable");
    }
    // The write row is not listed: the forget in the row before emptied the store and this row's
    // save failed, so the update finds no entry and stops before any write.
    if (open_fails || r.f.read) {
      EXPECT_EQ(update.error(), "login_vault_unavailable");
    }
    if (open_fails || r.f.remove) {
      EXPECT_EQ(forget.error(), "login_vault_unavailable");
    }
    store.inject({});
  }
}

TEST_F(LoginVaultTest, ASignOutDuringTheWriteDeletesTheEntryAgain) {
  sign_in();
  // The hook runs within the write, after the first session match has passed, so only the match
  // after the write can notice the sign-out.
  store.on_write([&] { gate.end_session(std::nullopt); });
  EXPECT_EQ(call("save", login("ann@example.com")).error(), "research_session_changed");
  // The write had gone through, so an empty store shows that the save removed its own entry.
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(LoginVaultTest, ABrokenJobBreaksTheVaultForGood) {
  sign_in();
  // std::bad_alloc derives from std::exception, so the vault catches it, marks itself broken and
  // returns an error code.
  store.on_write([] { throw std::bad_alloc(); });
  EXPECT_EQ(call("save", login("ann@example.com")).error(), "login_vault_unavailable");
  // With the hook gone the store works again, so the failures below come from the broken mark
  // alone.
  store.on_write(nullptr);
  EXPECT_EQ(call("load", login("")).error(), "login_vault_unavailable");
  // A call with an unknown action and no base still gets this code, because the mark is checked
  // first.
  EXPECT_EQ(call("Load", payload_of({})).error(), "login_vault_unavailable");
}

TEST(LoginEmail, Normalization) {
  // Trims a no-break space (U+00A0) and an ideographic space (U+3000) too. The literal is split
  // because the "A" after it would otherwise be read as part of the hex escape.
  EXPECT_EQ(normalize_login_email(" \t\xC2\xA0" "A.B@Ex.COM\xE3\x80\x80\n"), "a.b@ex.com");
  // One character becomes two, "i" and a combining dot (U+0307), so lower-casing can make the
  // address longer.
  EXPECT_EQ(normalize_login_email("\xC4\xB0@x"), "i\xCC\x87@x");  // full lower-casing of U+0130
  // The capital sigma begins the word, so it becomes the ordinary small sigma and not the
  // word-final form.
  EXPECT_EQ(normalize_login_email("\xCE\xA3\xCE\x91@x"), "\xCF\x83\xCE\xB1@x");
}

}  // namespace
}  // namespace varnoke
