/*
 * Carries out one remembered-login action on a single credential entry, chosen by the origin
 * derived from the payload's base. The vault takes its lock, resolves the origin, opens the entry
 * and only then dispatches, so the helpers that touch the store run under that lock. A save checks
 * the record first, then verifies the session, and compares session and login both before and
 * after the write. Stored text passes the same record check when it is read back. A std::exception
 * on the way marks the vault broken, and every later action on it fails.
 */
#include "access/login_vault.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <optional>

#include "access/identity_check.h"

namespace varnoke {

namespace {

// The e-mail limit counts UTF-8 bytes, while the password limits below count characters.
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMinPasswordChars = 12;
constexpr std::size_t kMaxPasswordChars = 128;
// The secret's limit as UTF-16 text, the form the credential was first kept in.
constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

constexpr const char* kUnavailable = "login_vault_unavailable";
constexpr const char* kInvalid = "login_vault_invalid";
constexpr const char* kUnknownAction = "unknown_login_vault_action";
constexpr const char* kSessionChanged = "research_session_changed";

// Counts the bytes that are not continuation bytes (10xxxxxx), so C3 A9 is one character. The text
// is not checked for being valid UTF-8.
std::size_t utf8_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char b : text)
    if ((b & 0xC0) != 0x80) ++n;
  return n;
}

// Works from lead bytes without converting: "a" plus one four-byte character is 1 + 2 units, so 6
// bytes.
std::size_t utf16_bytes(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char b : text) {
    if ((b & 0xC0) == 0x80) continue;
    units += (b >= 0xF0) ? 2 : 1;  // four-byte characters need a surrogate pair
  }
  return units * 2;
}

json_value saved_answer(bool saved) {
  json_value answer = json_value::object();
  answer.set("saved", saved);
  return answer;
}

// The stored record, none when no entry exists, or an error code.
Result<std::optional<json_value>> read_login_record(credential_store& store,
                                                    const credential_entry& entry) {
  // Two layers: a failed result means the store did not work, an empty optional inside a good one
  // means there is no entry.
  auto secret = store.read(entry);
  if (!secret) return fail(kUnavailable);
  if (!*secret) return std::optional<json_value>();
  auto record = parse_json(**secret);
  if (!record) return fail(kInvalid);
  if (!validate_login_record(*record)) return fail(kInvalid);
  return std::optional<json_value>(std::move(*record));
}

Result<json_value> load(credential_store& store, const credential_entry& entry) {
  auto record = read_login_record(store, entry);
  if (!record) return fail(record.error());
  if (!*record) return saved_answer(false);
  return std::move(**record);
}

// Whether an entry existed is ignored, so forgetting twice succeeds both times.
Result<json_value> forget(credential_store& store, const credential_entry& entry) {
  if (!store.remove(entry)) return fail(kUnavailable);
  return saved_answer(false);
}

Result<json_value> save(session_gate& gate, credential_store& store, const credential_entry& entry,
                        const std::string& origin, const json_value& payload, bool only_if_saved) {
  const std::string email = normalize_login_email(payload_text(payload, "email"));
  json_value record = json_value::object();
  record.set("email", email);
  // Copied as a JSON value, not as text, so that a number or null reaches the check below and is
  // refused.
  record.set("password", payload["password"]);
  record.set("saved", true);
  // Comes before the session check so that a bad record costs no request to the service.
  if (!validate_login_record(record)) return fail(kInvalid);

  // The value returned here goes into both matches below, tying the one after the write to the
  // same verification.
  auto g = gate.verify_session();
  if (!g) return fail(g.error());
  // Only for the signed-in user, at the origin of the session's own base.
  if (!gate.session_matches_login(origin, email, *g)) return fail(kSessionChanged);

  if (only_if_saved) {
    auto stored = read_login_record(store, entry);
    if (!stored) return fail(stored.error());
    if (!*stored || !((**stored)["email"] == record["email"])) return saved_answer(false);
  }
  const std::string text = to_compact_json(record);
  // Measured on the whole JSON text, so keys, quotes and escapes count too.
  if (utf16_bytes(text) > kMaxSecretUtf16Bytes) return fail(kUnavailable);
  if (!store.write(entry, text)) return fail(kUnavailable);
  // A sign-out or a new sign-in during the write must not leave the login stored.
  if (!gate.session_matches_login(origin, email, *g)) {
    (void)store.remove(entry);
    return fail(kSessionChanged);
  }
  return saved_answer(true);
}

}  // namespace

// Offsets are UTF-16 units but move by whole code points, so a surrogate pair is never split. Text
// of white space only leaves start equal to end and gives an empty string.
std::string normalize_login_email(std::string_view email) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(email.data(), static_cast<int32_t>(email.size())));
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const int32_t prev = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(prev))) break;
    end = prev;
  }
  icu::UnicodeString trimmed(text, start, end - start);
  // The root locale keeps the result independent of the system's language; Turkish rules, for
  // instance, would turn "I" into a dotless i.
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

Status validate_login_record(const json_value& record) {
  if (!record.is_object()) return fail(kInvalid);
  const auto email = record["email"].if_string();
  if (!email || email->size() > kMaxEmailBytes || email->find('@') == std::string::npos)
    return fail(kInvalid);
  const auto password = record["password"].if_string();
  if (!password) return fail(kInvalid);
  const std::size_t chars = utf8_chars(*password);
  if (chars < kMinPasswordChars || chars > kMaxPasswordChars) return fail(kInvalid);
  // Only JSON true passes; the string "true" does not.
  if (!record["saved"].is_true()) return fail(kInvalid);
  return {};
}

login_vault& login_vault::process_vault() {
  static login_vault vault;
  return vault;
}

Result<json_value> login_vault::action(session_gate& gate, credential_store& store,
                                       std::string_view action, const json_value& payload) {
  // Held for the whole action, including the session verification inside a save.
  std::lock_guard<std::mutex> hold(mu_);
  // Checked before the payload is looked at, so a broken vault gives this answer even to a
  // malformed call.
  if (broken_) return fail(kUnavailable);
  try {
    // The origin comes before the action name: a bad base together with an unknown action reports
    // the base.
    auto origin = identity_origin(payload_text(payload, "base"));
    if (!origin) return fail(origin.error());
    auto entry = store.open(kLoginVaultService, *origin);
    if (!entry) return fail(kUnavailable);
    if (action == "load") return load(store, *entry);
    if (action == "forget") return forget(store, *entry);
    if (action == "save") return save(gate, store, *entry, *origin, payload, false);
    if (action == "update_if_saved") return save(gate, store, *entry, *origin, payload, true);
    return fail(kUnknownAction);
  } catch (const std::exception&) {
    // A broken session gate or memory exhaustion: nothing later may trust this lock.
    broken_ = true;
    return fail(kUnavailable);
  }
}

Result<json_value> remembered_login_command(session_gate& gate, credential_store& store,
                                            std::string_view action, const json_value& payload) {
  return login_vault::process_vault().action(gate, store, action, payload);
}

}  // namespace varnoke
