// Shows that the LeakSanitizer suppressions of the sanitizer test run
// (tests/support/lsan.supp) keep every leak of our own code reported, wherever
// it happens: in a GLib source callback, in a GObject signal handler, on a
// std::thread, in memory from g_malloc, and in a constructor of ours that runs
// before main (after tests/support/lsan_library_init.cpp resumed tracking). Their stacks carry frames of GLib,
// GObject and libstdc++, so a suppression naming one of those libraries would
// hide them. The test runs this program again with --leak, under the options
// the test environment set, and reads the report.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// One size per case, so that the report names each one.
constexpr std::array kLeakBytes = {1111, 2222, 3333, 4444, 5555};
constexpr const char* kChildVariable = "VARNOKE_LSAN_GUARD_CHILD";

void* volatile g_sink = nullptr;

[[gnu::noinline]] void leak_new(int bytes) {
  g_sink = new char[bytes];
  g_sink = nullptr;
}

[[gnu::noinline]] void leak_g_malloc(int bytes) {
  g_sink = g_malloc(bytes);
  g_sink = nullptr;
}

[[gnu::constructor]] void leak_before_main() {
  if (std::getenv(kChildVariable) != nullptr) leak_new(kLeakBytes[4]);
}

// No stale copy of a pointer stays on the stack for the leak check to find.
[[gnu::noinline]] void scrub_stack() {
  volatile char area[64 * 1024];
  std::memset(const_cast<char*>(area), 0, sizeof area);
}

int leak_everywhere() {
  g_idle_add(
      +[](gpointer) -> gboolean {
        leak_new(kLeakBytes[0]);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  GCancellable* cancellable = g_cancellable_new();
  g_signal_connect(cancellable, "cancelled", G_CALLBACK(+[](GCancellable*, gpointer) { leak_new(kLeakBytes[1]); }),
                   nullptr);
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);

  std::thread([] { leak_new(kLeakBytes[2]); }).join();
  leak_g_malloc(kLeakBytes[3]);
  scrub_stack();
  return 0;
}

TEST(LeakSuppressions, KeepEveryLeakOfOurCodeReported) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(kChildVariable) + "=1 '" + self + "' --leak 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string report;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), child)) report.append(buffer.data(), n);
  const int status = pclose(child);
  EXPECT_NE(status, 0) << report;
  for (int bytes : kLeakBytes) {
    EXPECT_NE(report.find("Direct leak of " + std::to_string(bytes) + " byte(s)"), std::string::npos)
        << bytes << " bytes not reported:\n"
        << report;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--leak") == 0) return leak_everywhere();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
