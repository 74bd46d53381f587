/*
 * Keeps secrets in an in-memory map keyed by service and account, with failures that can be
 * switched on per operation. One mutex guards the entries, the failure switches and the write
 * hook, and each method locks it for itself. inject() and on_write() change how later calls
 * behave, while peek() and size() ignore injected failures.
 */
#include "platform/credential_store.h"

namespace varnoke {

Result<credential_entry> memory_credential_store::open(std::string_view service,
                                                       std::string_view account) {
  std::lock_guard<std::mutex> g(mu_);
  if (failures_.open) return fail("credential_store_unavailable: injected");
  return credential_entry{std::string(service), std::string(account)};
}

Result<std::optional<std::string>> memory_credential_store::read(const credential_entry& e) {
  std::lock_guard<std::mutex> g(mu_);
  if (failures_.read) return fail("credential_store_unavailable: injected");
  auto it = entries_.find({e.service, e.account});
  // A missing entry is a success holding an empty optional, distinct from a failed read.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status memory_credential_store::write(const credential_entry& e, std::string_view secret) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (failures_.write) return fail("credential_store_unavailable: injected");
    hook = on_write_;
  }
  // Runs on a copy and without the lock, so the hook may call peek() or remove() without deadlock.
  // It still sees the old entry, and anything it stores under the same key is overwritten below.
  if (hook) hook();
  std::lock_guard<std::mutex> g(mu_);
  entries_.insert_or_assign({e.service, e.account}, std::string(secret));
  return {};
}

Result<bool> memory_credential_store::remove(const credential_entry& e) {
  std::lock_guard<std::mutex> g(mu_);
  if (failures_.remove) return fail("credential_store_unavailable: injected");
  return entries_.erase({e.service, e.account}) > 0;
}

void memory_credential_store::inject(failures f) {
  std::lock_guard<std::mutex> g(mu_);
  failures_ = f;
}

std::optional<std::string> memory_credential_store::peek(const std::string& service,
                                                         const std::string& account) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t memory_credential_store::size() {
  std::lock_guard<std::mutex> g(mu_);
  return entries_.size();
}

void memory_credential_store::on_write(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(mu_);
  on_write_ = std::move(hook);
}

}  // namespace varnoke
