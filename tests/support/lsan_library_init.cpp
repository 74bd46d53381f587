// Linked into the sanitizer build of the window tests: LeakSanitizer does not
// report what system libraries allocate in their load-time constructors. GLib
// makes its first quark table there and drops it on purpose once the table
// grows (GTK and WebKit make thousands of quarks); the stack of that report is
// just g_malloc, like any leak of a GLib allocation in our own code, so no
// suppression can tell them apart. The window closes before any code of ours
// runs: the executable's preinit function runs before every library
// constructor, and its first constructor after all of them.
#include <sanitizer/lsan_interface.h>

extern "C" void __asan_init();

namespace {

void stop_leak_tracking(int, char**, char**) {
  __asan_init();  // idempotent; the sanitizer must be ready before its first call
  __lsan_disable();
}

[[gnu::constructor(101)]] void resume_leak_tracking() { __lsan_enable(); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const kStopLeakTracking)(int, char**, char**) =
    stop_leak_tracking;

}  // namespace
