// The window's second transport for long answers, in the real window under
// Xvfb with the program's web process extension loaded from the build tree:
// each long envelope goes to the page in a sealed memory file that the
// extension reads into the page. The parts of the first transport are
// tested in window_smoke_test.cpp (WindowLongAnswer), which runs the window
// without the extension.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "build_config.h"
#include "host/bridge_answer.h"
#include "host/gtk_thread.h"
#include "host/web_window.h"
#include "same_value_js.h"
#include "shell/blocking_pool.h"
#include "smoke/toolkit_log_guard.h"
#include "smoke/webview_js.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using smoke::run_js;
using smoke::spin_until;

// A long value of every kind of JSON member the page may be sent: an own
// "__proto__" member, numbers of every form, escapes and control
// characters, three- and four-byte characters, empty containers; some
// three MiB of it.
json_value long_value() {
  std::string rows;
  for (int i = 0; rows.size() < (3u << 20); ++i) {
    if (i > 0) rows += ',';
    rows += R"({"id":)" + std::to_string(i) +
            R"(,"price":-0.000125,"size":1e-7,"big":12345678901234567890,"zero":-0,"flags":[true,false,null],)"
            R"("note":"\u0000\t\n\"\\/ \u001f 日本 😀 \ud83d\ude00","empty":{},"none":[]})";
  }
  auto value = parse_json(R"({"__proto__":{"polluted":true},"rows":[)" + rows + R"(],"title":"snapshot"})");
  return value ? *value : json_value("unreadable");
}

// A window with the extension whose research command answers by action:
// "long" the long value, "held" the same once the test releases it,
// "tampered" a long text holding bytes that are no UTF-8, "refused" an
// error. Each answer file it makes is counted, and none is made while
// `no_files` is set. Its pool has one thread, so calls are answered in the
// order they are made.
class WindowAnswerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    command_handlers handlers;
    handlers.research = [this](const std::string& action, const json_value&, answer_use use) -> Result<json_value> {
      (use == answer_use::whole ? told_whole_ : told_outcome_)++;
      if (action == "refused") return fail("unknown_project");
      if (action == "held") {
        held_.hold();
      }
      if (action != "tampered") return value_;
      std::string buffer(json_value::kWrittenRoom, ' ');
      buffer += '"' + std::string(1u << 20, 'x') + std::string(1u << 20, '\x80') + '"';
      return json_value::written(std::move(buffer), json_value::kWrittenRoom);
    };
    router_ = std::make_unique<command_router>(std::move(handlers), pool_);
    window_ = smoke::loaded_window((dir_.dir / "webview").string(), *router_, transport());
  }
  // A test that failed may have left a call held, which the pool would wait for.
  void TearDown() override {
    held_.release();
    window_.reset();
  }

  long_answer_transport transport() {
    long_answer_transport transport{VARNOKE_BUILD_WEB_EXTENSIONS_DIR};
    transport.make_file = [this](std::string_view text) {
      if (no_files_) return answer_file();
      answer_file file = make_answer_file(text);
      ++files_made_;
      return file;
    };
    return transport;
  }

  std::string run(const std::string& body, guint limit_ms = smoke::kWaitMs) {
    return run_js(window_->view(), kPost + body, limit_ms);
  }

  // Loads the page anew; false on time-out.
  bool reload() { return smoke::reload_page(window_->view()); }

  // Runs the GTK loop until the answers of the calls made so far have been
  // delivered: the pool's one thread hands each answer to the GTK thread as
  // its call ends, and a source added after them runs after them. False on
  // time-out.
  bool answers_delivered() {
    using flag = std::shared_ptr<std::atomic<bool>>;
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    const bool queued = pool_.submit([delivered] {
      run_on_gtk_thread(
          +[](gpointer data) -> gboolean {
            std::unique_ptr<flag> held(static_cast<flag*>(data));
            **held = true;
            return G_SOURCE_REMOVE;
          },
          new flag(delivered));
    });
    return queued && spin_until([&] { return delivered->load(); });
  }

  // The page's own poster of raw bridge messages, and its invoke.
  inline static const std::string kPost =
      std::string(smoke::kRawBridgePoster) +
      "const invoke = (action, options) => window.varnoke.invoke('research', { action, payload: {} }, options)\n"
      "  .then((v) => v, (e) => 'rejected: ' + e);\n";

  const json_value value_ = long_value();
  smoke::temp_user dir_{"varnoke-transport"};
  smoke::held_calls held_;
  std::atomic<bool> no_files_{false};
  std::atomic<int> files_made_{0};
  std::atomic<int> told_whole_{0}, told_outcome_{0};
  blocking_pool pool_{1};
  std::unique_ptr<command_router> router_;
  std::unique_ptr<web_window> window_;
};

// What the page makes of the envelope text the test host sends for the long
// value (answer_envelope, as both hosts write it), and of the window's long
// answer, must be the same value, member for member and in the same order;
// the answer crosses as one file (a raw call is answered with its ticket),
// and the page's scripts never see the extension's taker, nor does a frame.
TEST_F(WindowAnswerFile, ALongAnswerArrivesWholeAndEqualToTheTestHosts) {
  const reply_text sent = answer_envelope(value_, answer_use::whole);
  ASSERT_GT(sent.size(), 4 * (512u << 10));
  const std::string received = smoke::run_js_with_text(window_->view(), kPost + test::kSameValueJs + R"JS(
    const expected = JSON.parse(text).value;
    const received = await invoke('long');
    const frame = document.createElement('iframe');
    frame.src = '/assets/logo.svg';  // a document of our own origin
    await new Promise((loaded) => { frame.onload = loaded; document.body.append(frame); });
    return [same(received, expected), Object.hasOwn(received, '__proto__'), received.rows.length > 1000,
            typeof window.__varnokeKept, Object.getOwnPropertyNames(window).includes('__varnokeKept'),
            typeof await call('long'), typeof frame.contentWindow.__varnokeKept].join(' ');
  )JS", sent.view());
  EXPECT_EQ(received, "true true true undefined false number undefined");  // a ticket, not a part
  EXPECT_EQ(files_made_.load(), 2);
}

// A file that cannot be made refuses the call with the fixed refusal; short
// answers are made no file and go as ever, and the next long answer crosses
// again once files can be made.
TEST_F(WindowAnswerFile, AFileThatCannotBeMadeRefusesTheCall) {
  no_files_ = true;
  EXPECT_EQ(run("return [await invoke('long'), await invoke('refused'), await invoke('long', { reply: 'outcome' })]"
                ".map(String).join(' | ');"),
            "rejected: invalid_command_message | rejected: unknown_project | undefined");
  no_files_ = false;
  EXPECT_EQ(run("return String((await invoke('long')).title);"), "snapshot");
  EXPECT_EQ(files_made_.load(), 1);
}

// A text that is no UTF-8 cannot be read into the page: the call is refused,
// and the page and its extension go on answering.
TEST_F(WindowAnswerFile, AnEnvelopeThatIsNoTextRejectsTheCall) {
  EXPECT_EQ(run("return await invoke('tampered');"), "rejected: invalid_command_message");
  EXPECT_EQ(run("return String((await invoke('long')).title);"), "snapshot");
}

// The window hands the page a file only for a call of the load now shown: a
// long call held across a reload is answered to the page that made it,
// which is gone, and the new page's next long answer is the very next file
// the window hands over. Raw messages show the tickets that name them, and
// no message reaches a value by its ticket.
TEST_F(WindowAnswerFile, TheLongAnswerOfALoadThatIsGoneIsDropped) {
  const std::string before = run("const ticket = await call('long'); call('held'); return String(ticket);");
  ASSERT_TRUE(spin_until([&] { return held_.holding.load(); }));
  ASSERT_TRUE(reload());
  held_.release();
  ASSERT_TRUE(spin_until([&] { return files_made_.load() == 2; }));
  const std::string after = run(R"JS(
    const ticket = await call('long');
    const asked = await post({ part: ticket });
    return String(ticket) + ' ' + asked;
  )JS");
  EXPECT_EQ(after, std::to_string(std::stoi(before) + 1) + R"( {"error":"invalid_command_message","ok":false})");
  EXPECT_EQ(files_made_.load(), 3);
}

// The window may go while a file is on its way to a page busy elsewhere:
// the extension's answer, given later or never, reaches nothing freed.
TEST_F(WindowAnswerFile, TheWindowMayGoWithAFileInFlight) {
  EXPECT_EQ(run(R"JS(
    call('long');
    setTimeout(() => { const end = Date.now() + 3000; while (Date.now() < end) {} }, 0);
    return 'made';
  )JS"),
            "made");
  ASSERT_TRUE(spin_until([&] { return files_made_.load() == 1; }));
  spin_until([] { return false; }, 200);  // handed over, while the page is still busy
  window_.reset();
  spin_until([] { return false; }, 1500);
}

// A window manager may close the toplevel, and the view with it, while a
// long answer is still being made: the answer finds no view to hand its
// file to, and the window goes later.
TEST_F(WindowAnswerFile, TheToplevelMayGoFirstWithALongAnswerOnItsWay) {
  EXPECT_EQ(run("call('held'); return 'made';"), "made");
  ASSERT_TRUE(spin_until([&] { return held_.holding.load(); }));
  gtk_widget_destroy(window_->widget());
  held_.release();
  ASSERT_TRUE(spin_until([&] { return files_made_.load() == 1; }));
  spin_until([] { return false; }, 500);
  window_.reset();
}

// The window may go while a long call is held: the answer given later finds
// no view to hand its file to, and hands WebKit none that has gone (the view
// is freed with the window; WebKit would read freed memory, and log a critical
// where the freed object no longer reads as a view).
TEST_F(WindowAnswerFile, TheWindowMayGoWithALongCallHeld) {
  EXPECT_EQ(run("call('held'); return 'made';"), "made");
  ASSERT_TRUE(spin_until([&] { return held_.holding.load(); }));
  window_.reset();
  held_.release();
  EXPECT_TRUE(answers_delivered());
  EXPECT_EQ(files_made_.load(), 1);
}

// The handler is told what the page will read: a call that asks for the
// outcome alone builds no value it would drop.
TEST_F(WindowAnswerFile, TheHandlerIsToldTheOutcomeAloneIsAsked) {
  EXPECT_EQ(run("return String(await invoke('long', { reply: 'outcome' }));"), "undefined");
  EXPECT_EQ(told_outcome_.load(), 1);
  EXPECT_EQ(told_whole_.load(), 0);
  EXPECT_EQ(files_made_.load(), 0);
}

// A web process without the extension (its folder holds none) takes the long
// answers in parts, as a window without the folder does.
TEST(WindowWithoutExtension, TakesLongAnswersInParts) {
  smoke::temp_user dir("varnoke-no-extension");
  fs::create_directories(dir.dir / "extensions");
  blocking_pool pool(1);
  command_handlers handlers;
  handlers.research = [](const std::string&, const json_value&) -> Result<json_value> { return long_value(); };
  command_router router(std::move(handlers), pool);
  std::atomic<int> files_made{0};
  long_answer_transport transport{(dir.dir / "extensions").string()};
  transport.make_file = [&](std::string_view text) {
    ++files_made;
    return make_answer_file(text);
  };
  auto window = smoke::loaded_window((dir.dir / "webview").string(), router, std::move(transport));
  EXPECT_EQ(run_js(window->view(), R"JS(
    const value = await window.varnoke.invoke('research', { action: 'long', payload: {} });
    return value.title + ' ' + value.rows.length;
  )JS").substr(0, 9),
            "snapshot ");
  EXPECT_EQ(files_made.load(), 1);
}

// The extension gives its taker only to a main document of our own page: a
// document at any other address never sees it. A plain view, outside the
// program's window, on a context of its own with the program's extension.
TEST(PageExtension, GivesItsTakerOnlyToOurOwnPage) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_web_extensions_directory(context, VARNOKE_BUILD_WEB_EXTENSIONS_DIR);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context)));
  g_object_unref(context);
  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  gtk_widget_show_all(toplevel);
  const struct {
    const char* base_uri;
    const char* taker;
  } kDocuments[] = {
      {"https://foreign.test/", "undefined"},
      {"varnoke://application/", "undefined"},
      {"varnoke://app/", "function"},
  };
  for (const auto& document : kDocuments) {
    SCOPED_TRACE(document.base_uri);
    ASSERT_TRUE(smoke::wait_for_load(view, [&] { webkit_web_view_load_html(view, "<p>page</p>", document.base_uri); }));
    EXPECT_STREQ(webkit_web_view_get_uri(view), document.base_uri);
    EXPECT_EQ(run_js(view, "return typeof window.__varnokeKept;"), document.taker);
  }
  gtk_widget_destroy(toplevel);
  g_object_unref(view);
}

}  // namespace
}  // namespace varnoke

int main(int argc, char** argv) {
  varnoke::smoke::fail_on_toolkit_warnings();
  gtk_init_check(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
