// Smoke test of the real window under Xvfb: the web view loads the page from
// the varnoke scheme with the policy header, the injected bridge reaches the
// real command router, the policy refuses inline script, navigation off our
// origin is refused, and so are the commands to a document of another origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "host/gtk_dialogs.h"
#include "host/gtk_thread.h"
#include "host/web_window.h"
#include "shell/app_config.h"
#include "shell/blocking_pool.h"
#include "shell/program_commands.h"
#include "shell/research_actions.h"
#include "shell/startup.h"
#include "smoke/choosers.h"
#include "smoke/toolkit_log_guard.h"
#include "smoke/webview_js.h"
#include "smoke/x_input.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using smoke::loaded_window;
using smoke::run_js;
using smoke::spin_until;

TEST(WindowSmoke, ServesThePageAndAnswersThroughTheBridge) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under xvfb-run)";
  smoke::temp_user user("varnoke-window");
  const fs::path& dir = user.dir;
  const env_lookup& env = user.env;
  stderr_message_box box;
  auto objects = setup_research_home(env, box);
  ASSERT_TRUE(objects.has_value()) << objects.error();
  auto folder = application_folder(env);
  ASSERT_TRUE(folder.has_value());

  // The dialogs outlive the pool, whose jobs may still use them as the test ends.
  scripted_dialogs dialogs;
  blocking_pool pool;
  command_router router(program_commands(*objects, dialogs), pool);
  web_window window(*folder + "/webview");
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window.widget()), &width, &height);
  EXPECT_EQ(width, 1440);
  EXPECT_EQ(height, 900);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window.widget())), "Varnoke Research");

  bool loaded = false;
  g_signal_connect(window.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  window.start(router);
  ASSERT_TRUE(spin_until([&] { return loaded; }));
  EXPECT_STREQ(webkit_web_view_get_uri(window.view()), "varnoke://app/index.html");

  std::string answers = run_js(window.view(), R"JS(
    const settle = (p) => p.then((v) => 'value:' + JSON.stringify(v), (e) => 'error:' + e);
    const out = {};
    out.bridge = typeof window.varnoke.invoke;
    out.state = await settle(window.varnoke.invoke('research', { action: 'state', payload: {} }));
    out.upper = await settle(window.varnoke.invoke('Research', { action: 'state', payload: {} }));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.append(s);
    out.inline = window.__inlineRan === true;
    out.popup = window.open('/index.html') === null;
    const r = await fetch('/assets/logo.svg');
    out.logo = r.status + ' ' + r.headers.get('content-type');
    const page = await fetch('/index.html');
    out.policy = page.headers.get('content-security-policy');
    out.nosniff = page.headers.get('x-content-type-options');
    return JSON.stringify(out);
  )JS");
  json_value expected = json_value::object();
  expected.set("bridge", "function");
  expected.set("state", "error:research_login_required");
  expected.set("upper", "error:unknown_command");
  expected.set("inline", false);
  expected.set("popup", true);
  expected.set("logo", "200 image/svg+xml; charset=utf-8");
  expected.set("policy", std::string(kContentSecurityPolicy));
  expected.set("nosniff", "nosniff");
  EXPECT_EQ(parse_json(answers), expected) << answers;

  // A dropped file or a script navigating away stays on our page.
  webkit_web_view_load_uri(window.view(), ("file://" + (dir / "home").string()).c_str());
  spin_until([] { return false; }, 500);
  EXPECT_STREQ(webkit_web_view_get_uri(window.view()), "varnoke://app/index.html");

  // The window cannot be made smaller than 960 by 640.
  gtk_window_resize(GTK_WINDOW(window.widget()), 300, 200);
  spin_until([] { return false; }, 500);
  gtk_window_get_size(GTK_WINDOW(window.widget()), &width, &height);
  EXPECT_GE(width, 960);
  EXPECT_GE(height, 640);
}

// Only our own page may call the commands: a main document of another
// origin shown in the view is answered "command_origin_refused", and its
// call reaches no handler (the same call from our page does).
TEST(WindowSmoke, ADocumentOfAnotherOriginIsRefusedTheCommands) {
  smoke::temp_user user("varnoke-origin");
  std::atomic<int> handled{0};
  command_handlers handlers;
  handlers.research = [&](const std::string&, const json_value&) -> Result<json_value> {
    ++handled;
    return json_value("ran");
  };
  blocking_pool pool;
  command_router router(std::move(handlers), pool);
  auto window = loaded_window((user.dir / "webview").string(), router);
  const std::string call = std::string(smoke::kRawBridgePoster) + "return await call('state');";
  EXPECT_EQ(run_js(window->view(), call), R"({"ok":true,"value":"ran"})");
  ASSERT_TRUE(smoke::wait_for_load(window->view(), [&] {
    window->show_document_for_test("<p>elsewhere</p>", "https://foreign.test/");
  }));
  ASSERT_STREQ(webkit_web_view_get_uri(window->view()), "https://foreign.test/");
  EXPECT_EQ(run_js(window->view(), call), R"({"error":"command_origin_refused","ok":false})");
  EXPECT_EQ(handled.load(), 1);
}

// The page keeps its settings in local storage, which must survive a restart.
TEST(WindowSmoke, LocalStorageOutlivesTheWindow) {
  char tmpl[] = "/tmp/varnoke-storage-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  blocking_pool pool;
  command_router router(command_handlers{}, pool);
  const std::string folder = (dir / "webview").string();
  const std::string stored = folder + "/localstorage";
  {
    auto window = loaded_window(folder, router);
    EXPECT_EQ(run_js(window->view(), "localStorage.setItem('varnoke-language', 'en'); return 'set';"), "set");
    // Kept on disk in the window's data folder; WebKit writes it a moment later,
    // so the window stays open until it has (a busy machine can take seconds).
    EXPECT_TRUE(spin_until([&] { return fs::is_directory(stored) && !fs::is_empty(stored); }));
    spin_until([] { return false; }, 1500);
  }
  auto window = loaded_window(folder, router);
  EXPECT_EQ(run_js(window->view(), "return String(localStorage.getItem('varnoke-language'));"), "en");
  window.reset();
  fs::remove_all(dir);
}

// Whether any of `signals` of `instance` still has a handler connected.
bool any_handler_left(gpointer instance, GType type, std::initializer_list<const char*> signals) {
  for (const char* name : signals) {
    guint id = 0;
    GQuark detail = 0;
    if (!g_signal_parse_name(name, type, &id, &detail, FALSE)) ADD_FAILURE() << name;
    if (g_signal_has_handler_pending(instance, id, detail, FALSE)) return true;
  }
  return false;
}

// The window object goes alone, or after a window manager's close destroyed
// its toplevel. Its teardown reaches neither the view nor the content manager
// freed (under AddressSanitizer), and leaves no handler of its on either,
// though WebKit may still hold and signal them.
TEST(WindowSmoke, TheWindowGoesAloneOrAfterItsToplevel) {
  for (const bool toplevel_first : {false, true}) {
    SCOPED_TRACE(toplevel_first ? "toplevel first" : "window alone");
    smoke::temp_user user("varnoke-teardown");
    blocking_pool pool;
    command_router router(command_handlers{}, pool);
    auto window = loaded_window((user.dir / "webview").string(), router);
    auto* view = WEBKIT_WEB_VIEW(g_object_ref(window->view()));
    auto* content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
    const std::initializer_list<const char*> content_signals = {"script-message-with-reply-received::varnoke"};
    const std::initializer_list<const char*> view_signals = {"decide-policy", "create", "load-changed",
                                                             "context-menu"};
    EXPECT_TRUE(any_handler_left(content, WEBKIT_TYPE_USER_CONTENT_MANAGER, content_signals));
    EXPECT_TRUE(any_handler_left(view, WEBKIT_TYPE_WEB_VIEW, view_signals));
    if (toplevel_first) {
      bool gone = false;
      g_signal_connect(window->widget(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         *static_cast<bool*>(data) = true;
                       }),
                       &gone);
      smoke::x_input window_manager;
      ASSERT_TRUE(window_manager.ready());
      window_manager.close(window->widget());
      ASSERT_TRUE(spin_until([&] { return gone; }));
      // Whatever WebKit still had to do for the view is done before the object goes.
      spin_until([] { return false; }, 500);
    }
    window.reset();
    EXPECT_FALSE(any_handler_left(content, WEBKIT_TYPE_USER_CONTENT_MANAGER, content_signals));
    EXPECT_FALSE(any_handler_left(view, WEBKIT_TYPE_WEB_VIEW, view_signals));
    spin_until([] { return false; }, 300);
    g_object_unref(view);
    g_object_unref(content);
  }
}

// What the page's context menu offers: the stock actions of the menu WebKit
// shows once the window has had its say, or none when no menu is shown.
class offered_menu {
 public:
  explicit offered_menu(WebKitWebView* view) : view_(view) {
    handler_ = g_signal_connect(view, "context-menu", G_CALLBACK(on_menu), this);
  }
  ~offered_menu() { g_signal_handler_disconnect(view_, handler_); }
  offered_menu(const offered_menu&) = delete;
  offered_menu& operator=(const offered_menu&) = delete;

  // Right-clicks the point `x`, `y` of the view and gives the stock actions
  // offered; "no menu" when none was shown.
  std::string at(smoke::x_input& input, int x, int y) {
    shown_ = false;
    actions_.clear();
    int root_x = 0, root_y = 0;
    smoke::x_input::root_position(GTK_WIDGET(view_), x, y, root_x, root_y);
    input.right_click_at(root_x, root_y);
    input.settle(800);
    return shown_ ? actions_ : "no menu";
  }

 private:
  static gboolean on_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                          gpointer data) {
    auto* self = static_cast<offered_menu*>(data);
    self->shown_ = true;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      if (webkit_context_menu_item_is_separator(entry)) continue;
      if (!self->actions_.empty()) self->actions_ += ' ';
      self->actions_ += std::to_string(webkit_context_menu_item_get_stock_action(entry));
    }
    return TRUE;  // nothing pops up over the test
  }

  WebKitWebView* view_;
  gulong handler_ = 0;
  bool shown_ = false;
  std::string actions_;
};

// The context menu offers editing only: cut, copy, paste and select all in a
// text field, and nothing on the page's background (no Back, Forward, Stop or
// Reload: a reload signs the user out and loses what was typed).
TEST(WindowSmoke, TheContextMenuOffersEditingOnly) {
  smoke::temp_user user("varnoke-menu");
  blocking_pool pool;
  command_router router(command_handlers{}, pool);
  auto window = loaded_window((user.dir / "webview").string(), router);
  smoke::x_input input;
  ASSERT_TRUE(input.ready());
  input.focus(window->widget());
  const std::string where = run_js(window->view(), R"JS(
    const field = document.createElement('input');
    field.value = 'some text';
    Object.assign(field.style, { position: 'fixed', left: '40px', top: '40px', width: '200px', height: '30px' });
    document.body.append(field);
    const blank = document.createElement('div');
    Object.assign(blank.style, { position: 'fixed', left: '400px', top: '300px', width: '200px', height: '200px' });
    document.body.append(blank);
    return 'placed';
  )JS");
  ASSERT_EQ(where, "placed");
  spin_until([] { return false; }, 300);
  offered_menu menu(window->view());
  const std::string editing = std::to_string(WEBKIT_CONTEXT_MENU_ACTION_CUT) + ' ' +
                              std::to_string(WEBKIT_CONTEXT_MENU_ACTION_COPY) + ' ' +
                              std::to_string(WEBKIT_CONTEXT_MENU_ACTION_PASTE) + ' ' +
                              std::to_string(WEBKIT_CONTEXT_MENU_ACTION_DELETE) + ' ' +
                              std::to_string(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL);
  EXPECT_EQ(menu.at(input, 140, 55), editing);
  EXPECT_EQ(menu.at(input, 500, 400), "no menu");
}

// A window whose research command answers by action: "long" four MiB of
// multi-byte characters and escapes, "held" the same once the test releases
// it, "tampered" a long text holding two MiB in which no character starts
// (only a tampered database holds one), "refused" an error. Its pool has one
// thread, so calls are answered in the order they are made.
class WindowLongAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    while (long_text_.size() < (2u << 20)) long_text_ += "\xe6\x97\xa5";          // three-byte characters over the first cuts
    while (long_text_.size() < (4u << 20)) long_text_ += "\xf0\x9f\x98\x80\"";  // four-byte ones and escapes over the later
    command_handlers handlers;
    handlers.research = [this](const std::string& action, const json_value&) -> Result<json_value> {
      if (action == "refused") return fail("unknown_project");
      if (action == "held") {
        held_.hold();
      }
      if (action != "tampered") return json_value(long_text_);
      std::string buffer(json_value::kWrittenRoom, ' ');
      buffer += '"' + std::string(1u << 20, 'x') + std::string(2u << 20, '\x80') + '"';
      return json_value::written(std::move(buffer), json_value::kWrittenRoom);
    };
    router_ = std::make_unique<command_router>(std::move(handlers), pool_);
    window_ = loaded_window((dir_.dir / "webview").string(), *router_);
  }
  // A test that failed may have left a call held, which the pool would wait for.
  void TearDown() override {
    held_.release();
    window_.reset();
  }

  std::string run(const std::string& body) { return run_js(window_->view(), smoke::kRawBridgePoster + body); }

  // Loads the page anew; false on time-out.
  bool reload() { return smoke::reload_page(window_->view()); }

  static constexpr const char* kRefused = R"({"error":"invalid_command_message","ok":false})";

  smoke::temp_user dir_{"varnoke-long"};
  std::string long_text_ = "x";
  smoke::held_calls held_;
  blocking_pool pool_{1};
  std::unique_ptr<command_router> router_;
  std::unique_ptr<web_window> window_;
};

// A long answer goes to the page in parts of at most 512 KiB, cut only
// between characters: the page receives every character of it as it was
// sent. A part nobody kept is refused.
TEST_F(WindowLongAnswer, ReachesThePageWholeInPartsOfAtMost512KiB) {
  const std::string received = run("return await window.varnoke.invoke('research', { action: 'long', payload: {} });");
  EXPECT_EQ(received.size(), long_text_.size());
  EXPECT_TRUE(received == long_text_);
  const std::string sizes = run(R"JS(
    const [text, first, count] = await call('long');
    const parts = [text];
    for (let i = 0; i < count; ++i) parts.push((await post({ part: first + i }))[0]);
    return JSON.stringify(parts.map((part) => new TextEncoder().encode(part).length));
  )JS");
  auto parts = parse_json(sizes);
  ASSERT_TRUE(parts && parts->is_array()) << sizes;
  EXPECT_GE(parts->size(), 8u) << sizes;
  for (const json_value& size : parts->as_array()) {
    EXPECT_GT(size.as_u64().value_or(0), 0u) << sizes;
    EXPECT_LE(size.as_u64().value_or(~0ull), 512u << 10) << sizes;
  }
  EXPECT_EQ(run("return await post({ part: 1 });"), kRefused);
}

// An envelope that cannot be cut between characters is refused, and the
// call rejects with the refusal, not with a parse of the parts before it.
TEST_F(WindowLongAnswer, AnEnvelopeThatCannotBeCutRejectsTheCall) {
  EXPECT_EQ(run(R"JS(
    return await window.varnoke.invoke('research', { action: 'tampered', payload: {} })
      .then(() => 'resolved', (error) => 'rejected: ' + error);
  )JS"),
            "rejected: invalid_command_message");
}

// A page loaded anew asks in vain for the parts the one before left.
TEST_F(WindowLongAnswer, APageLoadedAnewKeepsNoneOfThePartsLeft) {
  const std::string first = run("const reply = await call('long'); return String(reply[1]);");
  ASSERT_NE(first, "undefined");
  ASSERT_TRUE(reload());
  EXPECT_EQ(run("return await post({ part: " + first + " });"), kRefused);
}

// A long call still running as the page loads anew is answered to the page
// that made it: the new page finds none of its parts below its own.
TEST_F(WindowLongAnswer, ACallRunningAcrossAReloadLeavesNoPartsBehind) {
  EXPECT_EQ(run("call('held'); return 'made';"), "made");
  ASSERT_TRUE(spin_until([&] { return held_.holding.load(); }));
  ASSERT_TRUE(reload());
  held_.release();
  // The held answer is in before this call's (one pool thread).
  EXPECT_EQ(run(R"JS(
    const [, first] = await call('long');
    let left = 0;
    for (let number = 1; number < first; ++number) left += Array.isArray(await post({ part: number }));
    return String(left);
  )JS"),
            "0");
}

// A page load counts from its commit: a long call the new page makes at once
// (at document start), answered after its load has finished, reaches it whole.
TEST_F(WindowLongAnswer, ACallMadeBeforeThePageHasLoadedReachesItWhole) {
  WebKitUserScript* early = webkit_user_script_new(
      "window.earlyCall = window.varnoke.invoke('research', { action: 'held', payload: {} });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(window_->view()), early);
  webkit_user_script_unref(early);
  ASSERT_TRUE(reload());
  held_.release();
  const std::string received = run_js(window_->view(), "return await window.earlyCall;");
  EXPECT_EQ(received.size(), long_text_.size()) << received.substr(0, 80);
  EXPECT_TRUE(received == long_text_);
}

// A call that also names a part is a call, or refused; never a request for
// that part (one kept here).
TEST_F(WindowLongAnswer, ACallNamingAPartIsNoRequestForIt) {
  const std::string reply = run(R"JS(
    const [, first] = await call('long');
    const mixed = await post({ command: 'research', args: { action: 'refused', payload: {} }, part: first });
    return Array.isArray(mixed) ? 'a part' : mixed;
  )JS");
  EXPECT_TRUE(reply == R"({"error":"unknown_project","ok":false})" || reply == kRefused) << reply;
}

// A call that asks for the outcome alone gets {"ok":true} however long its
// answer, and a failure as ever; other calls get the whole envelope.
TEST_F(WindowLongAnswer, TheOutcomeAloneCrossesWhenAsked) {
  EXPECT_EQ(run("return await call('long', 'outcome');"), R"({"ok":true})");
  EXPECT_EQ(run(R"JS(
    const settle = (p) => p.then((v) => 'value:' + typeof v, (e) => 'error:' + e);
    const asked = { reply: 'outcome' };
    return [await settle(window.varnoke.invoke('research', { action: 'long', payload: {} }, asked)),
            await settle(window.varnoke.invoke('research', { action: 'refused', payload: {} }, asked)),
            await settle(window.varnoke.invoke('research', { action: 'long', payload: {} }, { reply: 'all' }))].join(' ');
  )JS"),
            "value:undefined error:unknown_project value:string");
}

// The window may go while the page's calls run and its parts are asked for:
// the answers given later, and whatever the going page still sends, reach
// nothing freed.
TEST_F(WindowLongAnswer, TheWindowMayGoWithCallsInFlight) {
  EXPECT_EQ(run(R"JS(
    const [, first, count] = await call('long');
    call('held');
    for (let i = 0; i < count; ++i) post({ part: first + i });
    setInterval(() => { call('refused'); call('long'); }, 0);
    return 'made';
  )JS"),
            "made");
  ASSERT_TRUE(spin_until([&] { return held_.holding.load(); }));
  window_.reset();
  held_.release();
  // The held answer and the calls made as the window went are answered on the GTK loop.
  spin_until([] { return false; }, 1500);
}

// Work handed over by a blocking thread runs on the GTK thread, even while that
// thread is between two iterations of its loop (here: waiting for the join).
TEST(WindowSmoke, WorkFromABlockingThreadRunsOnTheGtkThread) {
  struct ran_on {
    std::atomic<bool> done{false};
    std::thread::id thread;
  } ran;
  std::thread asker([&] {
    run_on_gtk_thread(
        +[](gpointer data) -> gboolean {
          auto* r = static_cast<ran_on*>(data);
          r->thread = std::this_thread::get_id();
          r->done = true;
          return G_SOURCE_REMOVE;
        },
        &ran);
  });
  asker.join();
  EXPECT_FALSE(ran.done.load());
  ASSERT_TRUE(spin_until([&] { return ran.done.load(); }));
  EXPECT_EQ(ran.thread, std::this_thread::get_id());
}

bool filter_admits(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

// A file dialog asked from a blocking thread, as the dispatcher asks it: an
// open dialog for import, or a save dialog for a ZIP export.
class asked_dialog {
 public:
  // More than the choosers a test asks for at once.
  static constexpr int kDismissRounds = 10;

  asked_dialog(gtk_dialogs& dialogs, bool save)
      : thread_([this, &dialogs, save] {
          answer_ = save ? dialogs.save_file(export_filter("zip"), "varnoke-research.zip", "Export")
                         : dialogs.open_file(import_filter(), "Import");
          done_ = true;
        }) {}
  // A test that failed may have left this chooser open, or waiting behind one
  // that is: each is dismissed in turn until this one has answered, before its
  // thread is joined (the GTK loop stands still meanwhile).
  ~asked_dialog() {
    for (int round = 0; round < kDismissRounds && !done_; ++round) smoke::dismiss_choosers();
    if (thread_.joinable()) thread_.join();
  }

  // The answer, once given (the GTK loop runs meanwhile); "not answered" on time-out.
  std::optional<std::string> answer() {
    if (!spin_until([&] { return done_.load(); })) return "not answered";
    thread_.join();
    return answer_;
  }
  bool answered() const { return done_.load(); }

 private:
  std::optional<std::string> answer_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The chooser on screen once it is one for `action`.
GtkFileChooser* wait_for_chooser(GtkFileChooserAction action) {
  GtkWidget* chooser = nullptr;
  EXPECT_TRUE(spin_until([&] {
    chooser = smoke::shown_chooser();
    return chooser != nullptr && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) == action;
  }));
  return chooser != nullptr ? GTK_FILE_CHOOSER(chooser) : nullptr;
}

// The GTK file dialogs, asked from a blocking thread as the dispatcher asks them.
TEST(WindowSmoke, FileDialogsShowTheirFilterAndAnswerTheChoice) {
  gtk_dialogs dialogs(nullptr);
  asked_dialog open(dialogs, false);
  GtkFileChooser* chooser = wait_for_chooser(GTK_FILE_CHOOSER_ACTION_OPEN);
  ASSERT_NE(chooser, nullptr);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Research data");
  for (const char* name : {"a.json", "B.JSONL", "c.NdJson", "d.csv", "e.Parquet", "f.ZIP"}) {
    EXPECT_TRUE(filter_admits(filter, name)) << name;
  }
  for (const char* name : {"a.txt", "json", "a.json.bak", "a.xlsx"}) {
    EXPECT_FALSE(filter_admits(filter, name)) << name;
  }
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_EQ(open.answer(), std::nullopt);

  char tmpl[] = "/tmp/varnoke-save-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  asked_dialog save(dialogs, true);
  chooser = wait_for_chooser(GTK_FILE_CHOOSER_ACTION_SAVE);
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)), "Research output");
  char* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "varnoke-research.zip");
  g_free(name);
  gtk_file_chooser_set_current_folder(chooser, dir.c_str());
  ASSERT_TRUE(smoke::shows_folder(GTK_WIDGET(chooser), dir));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(save.answer(), (dir / "varnoke-research.zip").string());
  fs::remove_all(dir);
}

// The choosers of a window are modal for it and come one at a time: one asked
// while another is open waits. Each answers once, however often it responds,
// and one that a window manager closes answers "dismissed". A finished
// chooser is destroyed, not merely hidden.
TEST(WindowSmoke, ChoosersOfAWindowComeOneAtATimeAndAnswerOnce) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(owner);
  char tmpl[] = "/tmp/varnoke-choosers-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    gtk_dialogs dialogs(GTK_WINDOW(owner));
    asked_dialog first(dialogs, false);
    GtkFileChooser* chooser = wait_for_chooser(GTK_FILE_CHOOSER_ACTION_OPEN);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(owner));
    asked_dialog second(dialogs, true);
    spin_until([] { return false; }, 300);
    EXPECT_EQ(smoke::chooser_count(false), 1);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_EQ(first.answer(), std::nullopt);
    EXPECT_FALSE(second.answered());

    chooser = wait_for_chooser(GTK_FILE_CHOOSER_ACTION_SAVE);
    ASSERT_NE(chooser, nullptr);
    asked_dialog third(dialogs, false);
    spin_until([] { return false; }, 300);
    EXPECT_EQ(smoke::chooser_count(false), 1);
    gtk_file_chooser_set_current_folder(chooser, dir.c_str());
    ASSERT_TRUE(smoke::shows_folder(GTK_WIDGET(chooser), dir));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_EQ(second.answer(), (dir / "varnoke-research.zip").string());

    chooser = wait_for_chooser(GTK_FILE_CHOOSER_ACTION_OPEN);
    ASSERT_NE(chooser, nullptr);
    smoke::x_input window_manager;
    ASSERT_TRUE(window_manager.ready());
    window_manager.close(GTK_WIDGET(chooser));
    EXPECT_EQ(third.answer(), std::nullopt);
    EXPECT_TRUE(spin_until([] { return smoke::chooser_count(false) == 0; }));
  }
  gtk_widget_destroy(owner);
  fs::remove_all(dir);
}

// Once their window is gone, the open chooser and those waiting answer
// "dismissed", and one asked later is answered so at once, without a chooser.
TEST(WindowSmoke, ChoosersAreDismissedWithTheirWindow) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(owner);
  gtk_dialogs dialogs(GTK_WINDOW(owner));
  asked_dialog open(dialogs, false);
  ASSERT_NE(wait_for_chooser(GTK_FILE_CHOOSER_ACTION_OPEN), nullptr);
  asked_dialog waiting(dialogs, true);
  spin_until([] { return false; }, 300);
  gtk_widget_destroy(owner);
  EXPECT_EQ(open.answer(), std::nullopt);
  EXPECT_EQ(waiting.answer(), std::nullopt);
  EXPECT_TRUE(spin_until([] { return smoke::chooser_count(false) == 0; }));
  asked_dialog late(dialogs, true);
  EXPECT_EQ(late.answer(), std::nullopt);
  EXPECT_EQ(smoke::chooser_count(false), 0);
}

// Dialogs that go before their window answer as the window's going does: the
// open chooser and those waiting "dismissed", and the window goes after them
// with no chooser left to reach it.
TEST(WindowSmoke, ChoosersAreDismissedWithTheirDialogs) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(owner);
  auto dialogs = std::make_unique<gtk_dialogs>(GTK_WINDOW(owner));
  asked_dialog open(*dialogs, false);
  ASSERT_NE(wait_for_chooser(GTK_FILE_CHOOSER_ACTION_OPEN), nullptr);
  asked_dialog waiting(*dialogs, true);
  spin_until([] { return false; }, 300);
  dialogs.reset();
  EXPECT_EQ(open.answer(), std::nullopt);
  EXPECT_EQ(waiting.answer(), std::nullopt);
  EXPECT_TRUE(spin_until([] { return smoke::chooser_count(false) == 0; }));
  gtk_widget_destroy(owner);
  spin_until([] { return false; }, 300);
  EXPECT_EQ(smoke::chooser_count(false), 0);
}

}  // namespace
}  // namespace varnoke

int main(int argc, char** argv) {
  varnoke::smoke::fail_on_toolkit_warnings();
  gtk_init_check(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
