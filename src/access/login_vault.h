// The remembered_login command: "load", "save", "update_if_saved", "forget".
// At most one remembered login per identity-service origin, kept in the
// credential store, and only ever for the user signed in at that moment.
// One process-wide vault lock serializes every action; it is taken before the
// session gate's lock, never the reverse. Runs on the router's blocking pool.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "access/session_gate.h"
#include "common/json_value.h"
#include "common/result.h"
#include "platform/credential_store.h"

namespace varnoke {

inline constexpr const char* kLoginVaultService = "VarnokeResearch.Login.v1";

// The vault lock and its broken mark. The process has one (process_vault());
// tests make their own so that one test's broken mark stays its own.
class login_vault {
 public:
  static login_vault& process_vault();
  Result<json_value> action(session_gate& gate, credential_store& store, std::string_view action,
                            const json_value& payload);

 private:
  std::mutex mu_;
  bool broken_ = false;
};

// One remembered_login call on the process-wide vault.
Result<json_value> remembered_login_command(session_gate& gate, credential_store& store,
                                            std::string_view action, const json_value& payload);

// The e-mail as a login record keeps it: Unicode white space trimmed, then full
// Unicode lower-casing.
std::string normalize_login_email(std::string_view email);
// Success, or "login_vault_invalid".
Status validate_login_record(const json_value& record);

}  // namespace varnoke
