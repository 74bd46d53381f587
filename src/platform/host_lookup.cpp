/*
 * Resolves a host name on a detached thread while the caller waits a bounded time for the answer.
 * A call first takes one of a fixed number of places, then starts the thread, and both sides meet
 * in a shared state guarded by its mutex. The place belongs to the lookup, not to the caller, so
 * giving up early does not free it.
 */
#include "platform/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace varnoke {
namespace {

struct addrinfo_free {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

using lookup_result = std::expected<std::vector<std::string>, lookup_failure>;

lookup_result resolve_now(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type set, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::unexpected(lookup_failure::not_found);
  std::unique_ptr<addrinfo, addrinfo_free> list(found);
  std::vector<std::string> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (a->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!raw || !inet_ntop(a->ai_family, raw, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  if (out.empty()) return std::unexpected(lookup_failure::not_found);
  return out;
}

// Shared by the caller and the lookup thread; whichever leaves last frees it.
struct pending_lookup {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  lookup_result result = std::unexpected(lookup_failure::not_found);
};

// A resolver that never answers (or retries for minutes) would otherwise keep
// one thread per lookup alive until the process runs out of them.
std::atomic<std::size_t> g_in_flight{0};

// Takes one of the kMaxLookupsInFlight places; false when none is free.
bool take_place() {
  std::size_t now = g_in_flight.load();
  do {
    // A failed exchange reloads now, so the limit is tested again: at 15, two callers may both try
    // for 16, and the loser then reads 16 and is refused.
    if (now >= kMaxLookupsInFlight) return false;
  } while (!g_in_flight.compare_exchange_weak(now, now + 1));
  return true;
}

}  // namespace

std::size_t lookups_in_flight() { return g_in_flight.load(); }

lookup_result lookup_host(const std::string& host, std::chrono::milliseconds limit) {
  if (!take_place()) return std::unexpected(lookup_failure::busy);
  std::shared_ptr<pending_lookup> pending;
  try {
    pending = std::make_shared<pending_lookup>();
    // Both captures are copies, because the caller may time out and return while getaddrinfo still
    // runs.
    std::thread([pending, host] {
      // Resolved before the mutex is taken; holding it here would keep the caller from waking at
      // its limit.
      lookup_result answer = resolve_now(host);
      std::lock_guard<std::mutex> hold(pending->mu);
      pending->result = std::move(answer);
      pending->done = true;
      pending->done_cv.notify_all();
      --g_in_flight;
    }).detach();
  } catch (const std::exception&) {
    // The thread never started, so its own decrement will not happen.
    --g_in_flight;
    return std::unexpected(lookup_failure::unavailable);
  }
  std::unique_lock<std::mutex> hold(pending->mu);
  // The predicate also covers an answer that came before the wait began.
  if (!pending->done_cv.wait_for(hold, limit, [&] { return pending->done; }))
    return std::unexpected(lookup_failure::timeout);
  return std::move(pending->result);
}

}  // namespace varnoke
