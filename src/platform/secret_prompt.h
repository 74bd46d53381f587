// A Secret Service prompt (unlocking, creating a collection or an item,
// deleting an item) shown to the user and awaited within a bound, on a main
// context of its own: a loop running the program's default context, or none
// running it, changes nothing, and a prompt still open at its bound is
// dismissed without waiting for the provider's answer. Callable from any thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

namespace varnoke {

// The result of the prompt at `prompt_path` of the daemon named `daemon` on
// `bus` once the user completes it (its type is the one of the call that made
// the prompt); null when the user dismissed it, the daemon failed it or left
// the bus, or `bound` passed. `call_timeout` bounds the call that shows it.
GVariant* run_secret_prompt(GDBusConnection* bus, const std::string& daemon, const std::string& prompt_path,
                            std::chrono::milliseconds bound, std::chrono::milliseconds call_timeout);

}  // namespace varnoke
