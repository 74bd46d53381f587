// The Secret Service store against providers that each test starts itself on
// a session bus that activates nothing (tests/support/netns/keyring-session
// --no-provider): a keyring whose prompts (unlocking, creating the default
// collection, creating and deleting items) the "user" answers after the short
// bound of the store's calls, or never, or that cannot be shown, and a real
// gnome-keyring that stops answering. The three cases whose prompts take 8 s
// have ctest entries of their own, so that their waits run side by side.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/credential_store.h"
#include "secret_service/provider.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr const char* kService = "VarnokeResearch.Test";
// Later than the 5 s that bound the calls nobody answers by hand.
constexpr auto kPromptAnswer = 8s;
// Far above every wait a case expects, so that a call that hangs fails its case.
constexpr auto kHangGuard = 30s;

// A call on a thread of its own, started at once. A call that never answers
// leaves its thread behind, holding what the call took.
template <class R>
class background_call {
 public:
  explicit background_call(std::function<R()> call) : started_(clock_type::now()) {
    auto done = std::make_shared<std::promise<std::pair<R, clock_type::time_point>>>();
    answer_ = done->get_future();
    std::thread([done, call = std::move(call)] {
      R answer = call();
      done->set_value({std::move(answer), clock_type::now()});
    }).detach();
  }

  // The answer, if it comes within `limit` of the start.
  std::optional<R> answer(clock_type::duration limit) {
    if (answer_.wait_until(started_ + limit) != std::future_status::ready) return std::nullopt;
    auto [answer, at] = answer_.get();
    took_ = at - started_;
    return std::move(answer);
  }
  clock_type::duration took() const { return took_; }

 private:
  clock_type::time_point started_;
  std::future<std::pair<R, clock_type::time_point>> answer_;
  clock_type::duration took_{};
};

using read_call = background_call<Result<std::optional<std::string>>>;
using write_call = background_call<Status>;
using remove_call = background_call<Result<bool>>;

// GLib's default main context run by a thread, as the window's GTK loop runs it.
class default_context_loop {
 public:
  default_context_loop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {
    while (!g_main_loop_is_running(loop_)) std::this_thread::sleep_for(1ms);
  }
  ~default_context_loop() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

testing::secret_provider prompting(std::vector<std::string> options) {
  options.insert(options.begin(), VARNOKE_PROMPTING_PROVIDER);
  return testing::secret_provider(options);
}

// How many Dismiss calls the prompting stand-in has received, once it has
// counted `expected` or two seconds have passed: the store sends Dismiss
// without waiting for its answer.
unsigned dismissals(unsigned expected) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  unsigned count = 0;
  for (const auto until = clock_type::now() + 2s; bus; std::this_thread::sleep_for(50ms)) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/com/varnoke/research/test",
                                                  "com.varnoke.research.test.Prompts", "CountDismissals", nullptr,
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply) {
      g_variant_get(reply, "(u)", &count);
      g_variant_unref(reply);
    }
    if (count >= expected || clock_type::now() >= until) break;
  }
  if (bus) g_object_unref(bus);
  return count;
}

enum class operation { read, write, remove };

// The store's failure at `op` of `e`, or none.
Status perform(credential_store& store, operation op, const credential_entry& e) {
  switch (op) {
    case operation::read:
      if (auto read = store.read(e); !read) return fail(read.error());
      return {};
    case operation::write:
      return store.write(e, "never-stored-5");
    case operation::remove:
      if (auto removed = store.remove(e); !removed) return fail(removed.error());
      return {};
  }
  return fail("no such operation");
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  // Each test begins as a process that has met no provider yet (libsecret
  // keeps the service object it made for an earlier one).
  void SetUp() override { secret_service_disconnect(); }

  static std::shared_ptr<credential_store> store_with(std::chrono::milliseconds prompt_bound) {
    return make_secret_service_store(prompt_bound);
  }
};

// A read of a locked item and a save into the locked default collection, at
// once: each waits for its own unlock prompt, which the user answers after the
// short bound has passed, and succeeds.
TEST_F(SecretServiceStoreTest, AnUnlockPromptAnsweredAfterTheShortBoundIsWaitedFor) {
  auto provider = prompting({"--prompt-ms", "8000", "--item", kService, "stored", "stored-secret-1"});
  auto store = store_with(kSecretPromptBound);
  auto stored = store->open(kService, "stored");
  auto saved = store->open(kService, "saved");
  ASSERT_TRUE(stored && saved);

  read_call read([=] { return store->read(*stored); });
  write_call write([=] { return store->write(*saved, "saved-secret-2"); });
  auto read_answer = read.answer(kHangGuard);
  auto write_answer = write.answer(kHangGuard);
  ASSERT_TRUE(read_answer && write_answer) << "no answer";
  ASSERT_TRUE(*read_answer) << read_answer->error();
  EXPECT_EQ(**read_answer, "stored-secret-1");
  EXPECT_TRUE(*write_answer) << write_answer->error();
  // The prompts were shown and waited for.
  EXPECT_GE(read.took(), kPromptAnswer);
  EXPECT_GE(write.took(), kPromptAnswer);
  EXPECT_EQ(store->read(*saved).value(), "saved-secret-2");
}

// With no default collection a save creates it through a prompt, which the
// user answers after the short bound has passed, and stores into it.
TEST_F(SecretServiceStoreTest, ACreationPromptAnsweredAfterTheShortBoundIsWaitedFor) {
  auto provider = prompting({"--prompt-ms", "8000", "--no-default"});
  auto store = store_with(kSecretPromptBound);
  auto saved = store->open(kService, "saved");
  ASSERT_TRUE(saved);

  write_call write([=] { return store->write(*saved, "saved-secret-3"); });
  auto answer = write.answer(kHangGuard);
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_TRUE(*answer) << answer->error();
  EXPECT_GE(write.took(), kPromptAnswer);
  EXPECT_EQ(store->read(*saved).value(), "saved-secret-3");
}

// With the keyring unlocked, a save and a removal at once whose creation and
// deletion of an item each take a prompt: each waits for its own prompt, which
// the user answers after the short bound has passed, and succeeds.
TEST_F(SecretServiceStoreTest, ItemPromptsOfASaveAndARemovalAnsweredAfterTheShortBoundAreWaitedFor) {
  auto provider = prompting(
      {"--prompt-ms", "8000", "--unlocked", "--item-prompts", "--item", kService, "stored", "stored-secret-9"});
  auto store = store_with(kSecretPromptBound);
  auto stored = store->open(kService, "stored");
  auto saved = store->open(kService, "saved");
  ASSERT_TRUE(stored && saved);

  write_call write([=] { return store->write(*saved, "saved-secret-10"); });
  remove_call remove([=] { return store->remove(*stored); });
  auto write_answer = write.answer(kHangGuard);
  auto remove_answer = remove.answer(kHangGuard);
  ASSERT_TRUE(write_answer && remove_answer) << "no answer";
  EXPECT_TRUE(*write_answer) << write_answer->error();
  ASSERT_TRUE(*remove_answer) << remove_answer->error();
  EXPECT_TRUE(**remove_answer);
  EXPECT_GE(write.took(), kPromptAnswer);
  EXPECT_GE(remove.took(), kPromptAnswer);
  EXPECT_EQ(store->read(*saved).value(), "saved-secret-10");
  EXPECT_EQ(store->read(*stored).value(), std::nullopt);
  EXPECT_EQ(dismissals(0), 0u);
}

// Prompts that nobody answers, of a provider that never answers Dismiss
// either: each call fails once the prompt bound (short here) has passed,
// within a second of it, whether or not a loop runs GLib's default context
// (where libsecret would wait for the answer to Dismiss), and each prompt is
// dismissed once. Unlocking the keyring for a read or a save, and creating or
// deleting an item in a keyring that is unlocked.
TEST_F(SecretServiceStoreTest, APromptNobodyAnswersEndsAtItsBound) {
  constexpr auto kBound = 1500ms;
  struct row {
    const char* keyring;
    std::vector<std::string> options;
    std::vector<std::pair<operation, const char*>> calls;  // each meets a prompt of its own
  };
  const row rows[] = {
      {"locked",
       {},
       {{operation::read, "credential_store_unavailable: locked"},
        {operation::write, "credential_store_unavailable: locked"}}},
      {"prompting for items",
       {"--unlocked", "--item-prompts"},
       {{operation::write, "credential_store_unavailable: store"},
        {operation::remove, "credential_store_unavailable: delete"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keyring);
    secret_service_disconnect();
    auto options = r.options;
    options.insert(options.end(), {"--prompt-never", "--item", kService, "stored", "stored-secret-4"});
    auto provider = prompting(options);
    auto store = store_with(kBound);
    unsigned prompts = 0;
    for (bool loop_runs : {false, true}) {
      SCOPED_TRACE(loop_runs ? "a loop runs the default context" : "no loop runs the default context");
      std::optional<default_context_loop> loop;
      if (loop_runs) loop.emplace();
      auto stored = store->open(kService, "stored");
      ASSERT_TRUE(stored) << stored.error();

      std::vector<write_call> calls;
      calls.reserve(r.calls.size());
      for (const auto& [op, _] : r.calls) calls.emplace_back([=, op = op] { return perform(*store, op, *stored); });
      for (std::size_t i = 0; i < calls.size(); ++i) {
        auto answer = calls[i].answer(kBound + 1s);
        ASSERT_TRUE(answer) << "call " << i << " had no answer within the bound and a second";
        EXPECT_EQ(*answer, fail(r.calls[i].second)) << "call " << i;
        EXPECT_GE(calls[i].took(), kBound) << "call " << i;
      }
      prompts += static_cast<unsigned>(calls.size());
    }
    EXPECT_EQ(dismissals(prompts), prompts);
  }
}

// A provider whose Prompt call answers an error: the read fails as locked at
// once, not at the prompt bound.
TEST_F(SecretServiceStoreTest, APromptThatCannotBeShownEndsAtOnce) {
  auto provider = prompting({"--prompt-fails", "--item", kService, "stored", "stored-secret-11"});
  auto store = store_with(kSecretPromptBound);
  auto stored = store->open(kService, "stored");
  ASSERT_TRUE(stored) << stored.error();
  read_call read([=] { return store->read(*stored); });
  auto answer = read.answer(5s);
  ASSERT_TRUE(answer) << "no answer within a few seconds";
  EXPECT_EQ(*answer, fail("credential_store_unavailable: locked"));
}

// An unlock prompt that the user completes but that leaves the keyring
// locked: the read of its item and a save into it fail as locked.
TEST_F(SecretServiceStoreTest, AnUnlockThatLeavesTheKeyringLockedFailsAsLocked) {
  auto provider =
      prompting({"--prompt-ms", "0", "--prompt-leaves-locked", "--item", kService, "stored", "stored-secret-12"});
  auto store = store_with(kSecretPromptBound);
  auto stored = store->open(kService, "stored");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(store->read(*stored), fail("credential_store_unavailable: locked"));
  EXPECT_EQ(store->write(*stored, "never-stored-13"), fail("credential_store_unavailable: locked"));
}

// Unless a test asks for another, a prompt waits two minutes for the user.
TEST_F(SecretServiceStoreTest, ThePromptBoundIsTwoMinutes) {
  EXPECT_EQ(kSecretPromptBound, std::chrono::minutes(2));
}

// A provider that leaves the bus while its prompt is shown fails the read at
// once, long before the prompt bound.
TEST_F(SecretServiceStoreTest, APromptWhoseProviderLeavesEndsAtOnce) {
  auto provider = prompting({"--prompt-never", "--item", kService, "stored", "stored-secret-6"});
  auto store = store_with(kSecretPromptBound);
  auto stored = store->open(kService, "stored");
  ASSERT_TRUE(stored) << stored.error();
  read_call read([=] { return store->read(*stored); });
  std::this_thread::sleep_for(1s);
  provider.stop();
  auto answer = read.answer(3s);
  ASSERT_TRUE(answer) << "no answer soon after the provider's end";
  EXPECT_EQ(*answer, fail("credential_store_unavailable: locked"));
}

// A provider that finds the item but never hands out its secret: the read
// fails once the short bound of the calls nobody answers by hand has passed.
TEST_F(SecretServiceStoreTest, ASecretThatIsNeverHandedOutEndsAtTheShortBound) {
  auto provider = prompting({"--prompt-ms", "0", "--secrets-never", "--item", kService, "stored", "stored-secret-8"});
  auto store = store_with(kSecretPromptBound);
  auto stored = store->open(kService, "stored");
  ASSERT_TRUE(stored) << stored.error();
  read_call read([=] { return store->read(*stored); });
  auto answer = read.answer(kHangGuard);
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_FALSE(*answer);
  EXPECT_LT(read.took(), 6s);
}

// A keyring that answered once and then stops answering (SIGSTOP: it keeps its
// bus name) fails the opening of an entry within the store's one time-out of
// 5 s, not one time-out per attempt to reach it.
TEST_F(SecretServiceStoreTest, AKeyringThatStopsAnsweringFailsOpeningWithinOneTimeOut) {
  testing::secret_provider keyring(testing::secret_provider::kind::keyring);
  auto store = store_with(kSecretPromptBound);
  auto entry = store->open(kService, "acct-1");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE(store->write(*entry, "secret-before-stop-7"));
  ASSERT_EQ(store->read(*entry).value(), "secret-before-stop-7");

  keyring.freeze();
  background_call<Result<credential_entry>> open([=] { return store->open(kService, "acct-1"); });
  auto answer = open.answer(kHangGuard);
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_FALSE(*answer);
  EXPECT_LT(open.took(), 6s);
}

}  // namespace
}  // namespace varnoke
