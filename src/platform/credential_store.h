// A secure credential store of text secrets, each entry named by a service and
// an account. The production store is the Secret Service (libsecret); tests use
// the in-memory store. An unavailable or locked store is always a failure,
// never "no entry", and nothing ever falls back to a file. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace varnoke {

struct credential_entry {
  std::string service;
  std::string account;
};

// Error texts are internal ("credential_store_unavailable: ..."), carry no
// secret, and callers map them to their own codes.
class credential_store {
 public:
  virtual ~credential_store() = default;
  // Names the entry. A store that must be reached (the Secret Service) is
  // reached here, so that an unavailable store fails before anything else.
  virtual Result<credential_entry> open(std::string_view service, std::string_view account) = 0;
  // The secret, or none when no such entry exists.
  virtual Result<std::optional<std::string>> read(const credential_entry& entry) = 0;
  // Creates or replaces the entry.
  virtual Status write(const credential_entry& entry, std::string_view secret) = 0;
  // True when an entry was deleted, false when none existed.
  virtual Result<bool> remove(const credential_entry& entry) = 0;
};

// How long a prompt of the Secret Service (unlocking a keyring, creating the
// default one, saving or removing an entry) waits for the user before it is
// dismissed.
inline constexpr std::chrono::milliseconds kSecretPromptBound = std::chrono::minutes(2);

// The Secret Service of the session bus (gnome-keyring, KWallet, ...). Entries
// carry the attributes "service" and "account" and the label account "." service.
// Opening an entry asks the provider's daemon whether it still answers (also
// after an earlier success), and every operation fails once a few seconds
// pass without its answers, the user's answer to a prompt apart: a prompt
// waits up to `prompt_bound` (tests give a short one).
std::unique_ptr<credential_store> make_secret_service_store(
    std::chrono::milliseconds prompt_bound = kSecretPromptBound);

// In memory, for unit tests: failures can be injected per operation.
class memory_credential_store : public credential_store {
 public:
  struct failures {
    bool open = false;
    bool read = false;
    bool write = false;
    bool remove = false;
  };
  Result<credential_entry> open(std::string_view service, std::string_view account) override;
  Result<std::optional<std::string>> read(const credential_entry& entry) override;
  Status write(const credential_entry& entry, std::string_view secret) override;
  Result<bool> remove(const credential_entry& entry) override;

  void inject(failures f);
  // Test inspection: the stored secret of (service, account), if any.
  std::optional<std::string> peek(const std::string& service, const std::string& account);
  std::size_t size();
  // Runs before every write (after the failure check): lets a test act mid-save.
  void on_write(std::function<void()> hook);

 private:
  std::mutex mu_;
  failures failures_;
  std::function<void()> on_write_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace varnoke
