// The Secret Service store against providers that each test starts itself on
// a session bus that activates nothing (tests/support/netns/keyring-session
// --no-provider): a locked keyring whose prompts the "user" answers after the
// short bound of the store's calls, or never, and a real gnome-keyring that
// stops answering. The two cases whose prompts take 8 s have ctest entries of
// their own, so that their waits run side by side.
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

// A prompt that nobody answers, of a provider that never answers Dismiss
// either: a read and a save fail as locked once the prompt bound (short here)
// has passed, within a second of it, whether or not a loop runs GLib's default
// context (where libsecret would wait for the answer to Dismiss).
TEST_F(SecretServiceStoreTest, APromptNobodyAnswersEndsAtItsBound) {
  constexpr auto kBound = 1500ms;
  auto provider = prompting({"--prompt-never", "--item", kService, "stored", "stored-secret-4"});
  auto store = store_with(kBound);
  for (bool loop_runs : {false, true}) {
    SCOPED_TRACE(loop_runs ? "a loop runs the default context" : "no loop runs the default context");
    std::optional<default_context_loop> loop;
    if (loop_runs) loop.emplace();
    auto stored = store->open(kService, "stored");
    ASSERT_TRUE(stored) << stored.error();

    read_call read([=] { return store->read(*stored); });
    write_call write([=] { return store->write(*stored, "never-stored-5"); });
    auto read_answer = read.answer(kBound + 1s);
    auto write_answer = write.answer(kBound + 1s);
    ASSERT_TRUE(read_answer) << "the read had no answer within the bound and a second";
    ASSERT_TRUE(write_answer) << "the save had no answer within the bound and a second";
    EXPECT_EQ(*read_answer, fail("credential_store_unavailable: locked"));
    EXPECT_EQ(*write_answer, fail("credential_store_unavailable: locked"));
    EXPECT_GE(read.took(), kBound);
    EXPECT_GE(write.took(), kBound);
  }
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
