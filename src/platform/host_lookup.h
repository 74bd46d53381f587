// Name resolution with a deadline: the system resolver (getaddrinfo) asked on
// a thread of its own, so that a slow name server holds the caller no longer
// than the limit it gives. At most kMaxLookupsInFlight such threads run at
// once, those whose callers gave up included. Callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace varnoke {

// Lookups still running on their threads, whether or not anyone still waits.
inline constexpr std::size_t kMaxLookupsInFlight = 16;

enum class lookup_failure {
  not_found,    // the name has no address, or the resolver failed
  timeout,      // no answer within the limit
  unavailable,  // no thread could be started for the lookup
  busy,         // kMaxLookupsInFlight lookups still run: answered at once, no thread started
};

// Every numeric address (IPv4 or IPv6 text) the host resolves to, each once,
// in the resolver's order. A lookup that outlives the limit finishes on its
// own thread, unobserved, and its answer is dropped; until then it counts
// against kMaxLookupsInFlight.
std::expected<std::vector<std::string>, lookup_failure> lookup_host(const std::string& host,
                                                                    std::chrono::milliseconds limit);

// The lookup threads running now (for tests).
std::size_t lookups_in_flight();

}  // namespace varnoke
