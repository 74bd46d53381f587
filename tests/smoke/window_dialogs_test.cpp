// The real GTK file choosers of the real window under Xvfb, signed in against
// the identity stand-in (window_journey.sh), driven by mouse and keyboard
// through the X server: the page asks for an import or an export (HTML,
// Markdown, ZIP) by a click, and each chooser is answered by a click on its
// accept or its cancel button, by Return, by Escape, or closed as a window
// manager closes it; its file is chosen through GTK's calls or typed as a path,
// keys are typed as it opens, and the page and its language toggle are clicked
// while it is open and at once after it closed. Then choosers dismissed by
// Escape the moment they are on screen, many times. Each step waits for what
// the window shows (the page's view, the element under the pointer, the
// chooser on screen with the keyboard focus); a time only bounds the wait.
// Built with the sanitizers, the rounds hunt memory faults of the choosers'
// lifecycle; the log guard fails them on any critical or warning of the toolkit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "host/gtk_dialogs.h"
#include "host/web_window.h"
#include "shell/blocking_pool.h"
#include "shell/program_commands.h"
#include "shell/startup.h"
#include "smoke/choosers.h"
#include "smoke/sign_in.h"
#include "smoke/toolkit_log_guard.h"
#include "smoke/webview_js.h"
#include "smoke/x_input.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using smoke::run_js;
using smoke::spin_until;
using smoke::x_input;

// Each asked dialog with each way of answering it, twice: first with nothing
// typed while the chooser opens, then (exports) with Control+A and Return
// typed just after the click that asks for it. Then each asked dialog twice
// with keys typed the moment its chooser takes them: Control+A and Return to
// a save chooser, Escape to an open chooser. An accepted chooser is given its
// file through GTK's calls, except in the rounds that answer by Return in the
// first pass and by a click in the second: there its path is typed.
constexpr int kRounds = 48;
constexpr guint kSignInWaitMs = 120000;
// A click the page has not seen in this time is taken for lost and given again.
constexpr guint kClickSeenMs = 10000;
constexpr int kClickAttempts = 3;
// Enough for GTK's own faults of a chooser's teardown to show on a busy
// machine (a plain GTK program shows them in about one save chooser of a
// hundred dismissed at once there).
constexpr int kEscapeRounds = 200;

enum class asked { import, html, md, zip };
enum class answered_by { accept_click, cancel_click, return_key, escape_key, window_manager };

constexpr asked kAsked[] = {asked::import, asked::html, asked::md, asked::zip};
constexpr answered_by kAnswers[] = {answered_by::accept_click, answered_by::cancel_click, answered_by::return_key,
                                    answered_by::escape_key, answered_by::window_manager};
constexpr const char* kAnswerNames[] = {"accept click", "cancel click", "Return", "Escape", "window manager"};
constexpr const char* kTypedNames[] = {"nothing typed", "keys after the click", "keys at show"};

const char* format_of(asked what) {
  switch (what) {
    case asked::html: return "html";
    case asked::md: return "md";
    case asked::zip: return "zip";
    case asked::import: break;
  }
  return "";
}

enum class typed { nothing, after_click, at_show };

// How an accepted chooser is given its file.
enum class given_by { calls, path_after_control_l, path_after_slash };

given_by given_of(int round, answered_by way) {
  const bool typed_path = (round < 20 && way == answered_by::return_key) ||
                          (round >= 20 && round < 40 && way == answered_by::accept_click);
  if (!typed_path) return given_by::calls;
  return (round % 2 == 0) == (round < 20) ? given_by::path_after_control_l : given_by::path_after_slash;
}

bool accepts(answered_by way) { return way == answered_by::accept_click || way == answered_by::return_key; }

// GTK's own messages as a path is typed into a chooser. A plain GTK 3 program
// (a window and a modal open GtkFileChooserDialog transient for it, under
// Xvfb, keys sent with XTest) logs this one twice on Control+L and once on "/"
// in 20 of 20 choosers each, for the key events that reach the location entry
// those keys bring before it is realized; keys typed at once after them are
// lost to it the same way, one message each. A path typed into a save
// chooser's name entry logs nothing there.
constexpr smoke::toolkit_message kGtkOwnTypingMessages[] = {
    {"Gtk", "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed"},
};

// The entry of `chooser` that has the keyboard focus, realized and on screen, or none.
GtkEntry* focused_entry(GtkWidget* chooser) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  if (focus == nullptr || !GTK_IS_ENTRY(focus) || !gtk_widget_get_realized(focus) || !gtk_widget_get_mapped(focus) ||
      !gtk_widget_has_focus(focus)) {
    return nullptr;
  }
  return GTK_ENTRY(focus);
}

bool entry_reads(GtkWidget* chooser, std::string_view text) {
  GtkEntry* entry = focused_entry(chooser);
  return entry != nullptr && text == gtk_entry_get_text(entry);
}

bool entry_all_selected(GtkWidget* chooser) {
  GtkEntry* entry = focused_entry(chooser);
  int start = 0, end = 0;
  return entry != nullptr && gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) && start == 0 &&
         end == gtk_entry_get_text_length(entry);
}

// Types `path` into `chooser` as a user does: the keys that open its location
// entry (Control+L, or "/" as the path's first letter; in a save chooser,
// whose name entry is there from the start, with Control+A to replace the
// name), then, once the entry shows them, the rest of the path; true once the
// entry reads it and the chooser would accept it (GTK looks at a typed name
// 150 ms after its last key, and until then an open chooser's accept button,
// the one Return presses, takes nothing).
bool type_path(x_input& input, GtkWidget* chooser, bool save, given_by way, const std::string& path) {
  smoke::toolkit_messages_allowed gtk_own(kGtkOwnTypingMessages);
  std::string rest = path;
  if (way == given_by::path_after_control_l) {
    input.key(XK_l, true);
    if (save) input.key(XK_a, true);
    if (!spin_until([&] { return save ? entry_all_selected(chooser) : entry_reads(chooser, ""); })) return false;
  } else {
    if (save) input.key(XK_a, true);
    input.type("/");
    rest.erase(0, 1);
    if (!spin_until([&] { return entry_reads(chooser, "/"); })) return false;
  }
  input.type(rest);
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return spin_until([&] { return entry_reads(chooser, path) && gtk_widget_is_sensitive(accept); });
}

// Gives `chooser` the keyboard focus as a window manager does once it is on
// screen; true once it takes keys.
bool focus_chooser(x_input& input, GtkWidget* chooser) {
  if (!spin_until([&] { return smoke::on_screen(chooser); })) return false;
  input.focus(chooser);
  return spin_until([&] { return smoke::takes_keys(chooser); });
}

// Records every text of the status line and counts the Return keys and the
// clicks the page sees (those on the element last aimed at apart); finds where
// an element is.
constexpr const char* kPageProbe = R"JS(
  window.__probe = {
    texts: [],
    returns: 0,
    clicks: 0,
    aimed: null,
    landed: 0,
    // The centre of the element, once scrolled into view; with `hit`, only
    // when the element is the one at that point (laid out, nothing over it).
    centre(selector, hit) {
      const node = document.querySelector(selector);
      if (!node) return '';
      node.scrollIntoView({ block: 'nearest', behavior: 'instant' });
      const r = node.getBoundingClientRect();
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
      if (hit) {
        const at = document.elementFromPoint(x, y);
        if (!at || !node.contains(at)) return '';
        this.aimed = node;
      }
      return x + ' ' + y;
    },
  };
  new MutationObserver(() => window.__probe.texts.push($('research-status').textContent))
    .observe($('research-status'), { childList: true, characterData: true, subtree: true });
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__probe.returns += 1; }, true);
  document.addEventListener('click', (e) => {
    window.__probe.clicks += 1;
    if (window.__probe.aimed && window.__probe.aimed.contains(e.target)) window.__probe.landed += 1;
  }, true);
)JS";

// The window's dialogs, keeping every answer in the order given.
class recorded_dialogs final : public file_dialogs {
 public:
  explicit recorded_dialogs(file_dialogs& inner) : inner_(inner) {}

  std::optional<std::string> open_file(const file_filter& filter) override { return keep(inner_.open_file(filter)); }
  std::optional<std::string> save_file(const file_filter& filter, const std::string& suggested_name) override {
    return keep(inner_.save_file(filter, suggested_name));
  }

  std::vector<std::optional<std::string>> answers() const {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  std::optional<std::string> keep(std::optional<std::string> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(answer);
    return answer;
  }

  file_dialogs& inner_;
  mutable std::mutex mu_;
  std::vector<std::optional<std::string>> answers_;
};

class page_driver {
 public:
  page_driver(WebKitWebView* view, x_input& input) : view_(view), input_(input) {}

  // Clicks the page's element `selector` once the page can take the click: no
  // chooser on screen or holding the input (one closing included), and the
  // element laid out with nothing over its centre. True once the page has
  // seen the click land on it; a click the page never saw is given again.
  bool click(const std::string& selector) {
    for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
      std::string at;
      if (!spin_until([&] {
            return smoke::chooser_count(false) == 0 && gtk_grab_get_current() == nullptr &&
                   !(at = centre(selector, true)).empty();
          })) {
        ADD_FAILURE() << selector << " never took a click";
        return false;
      }
      const std::string landed = eval("window.__probe.landed");
      if (!click_at(at)) return false;
      if (spin_until([&] { return eval("window.__probe.landed") != landed; }, kClickSeenMs)) return true;
    }
    ADD_FAILURE() << "the page never saw a click on " << selector;
    return false;
  }

  // Clicks the centre of the page's element `selector` now, whatever holds the
  // input; false when the element is not there.
  bool click_now(const std::string& selector) { return click_at(centre(selector, false)); }

  std::string eval(const std::string& expression) { return run_js(view_, "return String(" + expression + ");"); }

  // The status texts since the last call.
  std::vector<std::string> take_status_texts() {
    auto texts = parse_json(
        run_js(view_, "const t = window.__probe.texts; window.__probe.texts = []; return JSON.stringify(t);"));
    std::vector<std::string> out;
    if (texts && texts->is_array()) {
      for (const json_value& text : texts->as_array()) out.emplace_back(text.as_string());
    }
    return out;
  }

 private:
  static std::string quoted(const std::string& text) { return "'" + text + "'"; }

  std::string centre(const std::string& selector, bool hit) {
    return run_js(view_, "return window.__probe.centre(" + quoted(selector) + ", " + (hit ? "true" : "false") + ");");
  }

  bool click_at(const std::string& at) {
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return false;
    int root_x = 0, root_y = 0;
    x_input::root_position(GTK_WIDGET(view_), x, y, root_x, root_y);
    input_.click_at(root_x, root_y);
    return true;
  }

  WebKitWebView* view_;
  x_input& input_;
};

// Follows the status line's texts as they come: the text it shows once an
// action that started (the working mark) has ended.
class action_watch {
 public:
  std::optional<std::string> ended(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (text == "Working…" || text == "正在处理…") {
        started_ = true;
        last_.reset();
      } else if (started_) {
        last_ = text;
      }
    }
    return last_;
  }

 private:
  bool started_ = false;
  std::optional<std::string> last_;
};

constexpr const char* kImportCompleted[] = {
    "Import completed. Raw objects are hashed; source truth is not independently verified.",
    "导入完成。已计算原文哈希，但未独立验证来源真实性。"};

TEST(WindowDialogs, RealChoosersAnsweredEveryWayAmidPageActions) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  x_input input;
  ASSERT_TRUE(input.ready());
  smoke::temp_user user("varnoke-dialogs");
  const fs::path& dir = user.dir;
  stderr_message_box box;
  auto objects = setup_research_home(user.env, box);
  ASSERT_TRUE(objects.has_value()) << objects.error();
  // A save chooser starts in the working folder, where keys typed while it
  // opened save; the rounds choose their own folders.
  const fs::path start = dir / "start";
  const fs::path saves = dir / "saves";
  const fs::path imports = dir / "imports";
  for (const fs::path& folder : {start, saves, imports}) fs::create_directories(folder);
  fs::current_path(start);
  const fs::path records = imports / "records.json";
  std::ofstream(records) << R"([{"market":"m1","price":"0.5"}])";

  auto window = std::make_unique<web_window>((dir / "webview").string());
  // The dialogs outlive the pool, whose jobs may still use them as the test ends.
  gtk_dialogs choosers_of_window(GTK_WINDOW(window->widget()));
  recorded_dialogs dialogs(choosers_of_window);
  blocking_pool pool;
  command_router router(program_commands(*objects, dialogs), pool);
  // A round that fails may leave its chooser open, and the pool would wait for
  // its job for ever: what is left is dismissed before the pool goes.
  struct dismiss_left_choosers {
    ~dismiss_left_choosers() { smoke::dismiss_choosers(); }
  } dismiss_left;
  ASSERT_TRUE(smoke::load_page(*window, router));
  WebKitWebView* view = window->view();
  ASSERT_EQ(run_js(view, std::string(smoke::kWaitFor) + smoke::kSignInByCode + kPageProbe + "return 'signed in';",
                   kSignInWaitMs),
            "signed in");
  page_driver page(view, input);
  input.settle();

  int to_page = 0;
  int typed_after_click = 0;
  for (int round = 0; round < kRounds; ++round) {
    const asked what = kAsked[round % 4];
    const answered_by way = kAnswers[(round / 4) % 5];
    const given_by given = given_of(round, way);
    const std::string format = format_of(what);
    // An open chooser has no name to accept: keys typed just after the click are only sent for exports.
    const typed keys = round < 20 || (round < 40 && what == asked::import) ? typed::nothing
                       : round < 40                                       ? typed::after_click
                                                                          : typed::at_show;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + (format.empty() ? "import" : format) + ", " +
                 kAnswerNames[static_cast<int>(way)] + ", " + kTypedNames[static_cast<int>(keys)] +
                 (given == given_by::calls ? "" : ", path typed"));
    for (const fs::path& folder : {start, saves}) {
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    }
    const std::string screen = what == asked::import ? "data" : "reports";
    ASSERT_TRUE(page.click(what == asked::import ? "#app .nav [data-workview=data]" : "#app .nav [data-view=reports]"));
    const std::string view_hidden = "document.getElementById('view-" + screen + "').hidden";
    ASSERT_TRUE(spin_until([&] { return page.eval(view_hidden) == "false"; }))
        << "the " << screen << " view never showed";
    page.take_status_texts();
    const std::size_t asked_before = dialogs.answers().size();
    const std::string returns_before = page.eval("window.__probe.returns");

    ASSERT_TRUE(page.click(what == asked::import ? "#view-data .toolbar .primary-button"
                                                 : "#view-reports .report-card[data-format=" + format + "] button"));
    bool keys_answered = false;
    if (keys == typed::after_click) {
      ++typed_after_click;
      input.key(XK_a, true);
      input.key(XK_Return);
      input.settle();
      // Return reaches the page, which ignores a second action while one runs,
      // unless the chooser was there first: then it saves under the name it suggested.
      ASSERT_TRUE(spin_until([&] {
        keys_answered = dialogs.answers().size() > asked_before;
        return keys_answered || page.eval("window.__probe.returns") != returns_before;
      }));
      if (!keys_answered) ++to_page;
    } else if (keys == typed::at_show) {
      // Typed the moment the chooser takes keys (on screen, given the focus as
      // a window manager gives it): they are its own, none the page's.
      GtkWidget* chooser = nullptr;
      ASSERT_TRUE(spin_until([&] { return (chooser = smoke::shown_chooser()) != nullptr; }));
      ASSERT_TRUE(focus_chooser(input, chooser)) << "the chooser never took keys";
      if (what == asked::import) {
        input.key(XK_Escape);
      } else {
        input.key(XK_a, true);
        input.key(XK_Return);
      }
      keys_answered = spin_until([&] { return dialogs.answers().size() > asked_before; });
      if (!keys_answered) {
        ADD_FAILURE() << "the keys typed as the chooser took them did not reach it";
        smoke::dismiss_choosers();
        continue;
      }
      EXPECT_EQ(page.eval("window.__probe.returns"), returns_before);
    }
    std::optional<std::string> ended;
    action_watch watch;
    if (!keys_answered) {
      GtkWidget* chooser = nullptr;
      ASSERT_TRUE(spin_until([&] { return (chooser = smoke::shown_chooser()) != nullptr; }));
      EXPECT_EQ(smoke::chooser_count(true), 1);
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window->widget()));
      ASSERT_TRUE(focus_chooser(input, chooser)) << "the chooser never took keys";
      // The page takes no input while its chooser is open.
      const std::string lang = page.eval("document.documentElement.lang");
      const std::string clicks = page.eval("window.__probe.clicks");
      ASSERT_TRUE(page.click_now("#app .topbar-actions .language-toggle"));
      input.settle();
      EXPECT_EQ(page.eval("document.documentElement.lang"), lang);
      EXPECT_EQ(page.eval("window.__probe.clicks"), clicks);
      if (accepts(way)) {
        const fs::path& folder = what == asked::import ? imports : saves;
        const fs::path chosen =
            what == asked::import ? records : saves / ("round-" + std::to_string(round) + "." + format);
        if (given != given_by::calls) {
          ASSERT_TRUE(type_path(input, chooser, what != asked::import, given, chosen.string()))
              << "the chooser's entry never read the typed path";
        } else {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
          if (what == asked::import) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), records.c_str());
            EXPECT_TRUE(spin_until([&] {
              char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
              const bool selected = name != nullptr && records == name;
              g_free(name);
              return selected;
            }));
          } else {
            // The name typed saves in the folder once the chooser is there.
            EXPECT_TRUE(spin_until([&] {
              char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
              const bool there = current != nullptr && saves == current;
              g_free(current);
              return there;
            }));
            input.key(XK_a, true);
            input.type(chosen.filename().string());
            EXPECT_TRUE(spin_until([&] { return entry_reads(chooser, chosen.filename().string()); }));
          }
        }
      }
      switch (way) {
        case answered_by::accept_click:
          input.click(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT));
          break;
        case answered_by::cancel_click:
          input.click(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL));
          break;
        case answered_by::return_key: input.key(XK_Return); break;
        case answered_by::escape_key: input.key(XK_Escape); break;
        case answered_by::window_manager: input.close(chooser); break;
      }
      // At once, while the chooser may still be closing: the page, then its language toggle.
      ASSERT_TRUE(page.click_now("#view-" + screen + " .view-title"));
      ASSERT_TRUE(page.click_now("#app .topbar-actions .language-toggle"));
    }
    if (!spin_until([&] { return (ended = watch.ended(page.take_status_texts())).has_value(); })) {
      ADD_FAILURE() << "the action did not end";
      smoke::dismiss_choosers();
      continue;
    }

    // One chooser for the one click, answered as it was answered.
    const auto answers = dialogs.answers();
    ASSERT_EQ(answers.size(), asked_before + 1);
    const std::optional<std::string>& answer = answers.back();
    std::optional<std::string> expected;
    if (keys_answered && what != asked::import) {
      expected = (start / ("varnoke-research." + format)).string();
    } else if (keys_answered) {
      expected.reset();
    } else if (accepts(way)) {
      expected = what == asked::import ? records : saves / ("round-" + std::to_string(round) + "." + format);
    }
    EXPECT_EQ(answer, expected);
    if (answer && what == asked::import) {
      EXPECT_TRUE(*ended == kImportCompleted[0] || *ended == kImportCompleted[1]) << *ended;
    } else if (answer) {
      EXPECT_NE(ended->find(*answer), std::string::npos) << *ended;
      EXPECT_TRUE(fs::is_regular_file(*answer)) << *answer;
    }
    // Every chooser is gone, not merely hidden.
    EXPECT_TRUE(spin_until([] { return smoke::chooser_count(false) == 0; }, 10000)) << smoke::chooser_count(false);
  }
  // Not a condition of the test: the keys typed just after a click may find the chooser there first.
  std::printf("Control+A and Return typed just after the click reached the page in %d of %d rounds\n", to_page,
              typed_after_click);
  window.reset();
}

// Choosers asked one after another and dismissed by Escape the moment each is
// on screen, as a user who changes their mind at once does, most of them save
// choosers (their name entry sets GTK's own work going as it is filled): each
// answers "dismissed" and goes, and every chooser's file chooser widget is
// finalized in the end, with nothing of GTK's logged about them meanwhile.
TEST(WindowDialogs, ChoosersDismissedByEscapeTheMomentTheyShow) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  x_input input;
  ASSERT_TRUE(input.ready());
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 1200, 800);
  gtk_widget_show(owner);
  ASSERT_TRUE(spin_until([&] { return smoke::on_screen(owner); }));
  // Escape goes to the owner, which has the keyboard focus, and from there to its modal chooser.
  input.focus(owner);
  ASSERT_TRUE(spin_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(owner)); }));
  const file_filter filter{"Research output", {"html"}};
  // The choosers' file chooser widgets not finalized yet; static, as one GTK
  // still holds when a failed wait ends the test is finalized after it.
  static int live = 0;
  // The chooser asked last: one a failed round left is answered by the dialogs' going.
  std::future<std::optional<std::string>> answer;
  {
    gtk_dialogs choosers(GTK_WINDOW(owner));
    for (int round = 0; round < kEscapeRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const bool save = round % 4 != 3;
      answer = std::async(std::launch::async, [&choosers, &filter, save] {
        return save ? choosers.save_file(filter, "varnoke-research.html") : choosers.open_file(filter);
      });
      GtkWidget* chooser = nullptr;
      if (!spin_until([&] { return (chooser = smoke::shown_chooser()) != nullptr && smoke::on_screen(chooser); })) {
        ADD_FAILURE() << "the chooser never showed";
        break;
      }
      input.key(XK_Escape);
      if (GtkWidget* widget = smoke::chooser_widget(chooser)) {
        ++live;
        g_object_set_data_full(G_OBJECT(widget), "varnoke-live", &live,
                               [](gpointer count) { --*static_cast<int*>(count); });
      }
      if (!spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
        ADD_FAILURE() << "Escape did not reach the chooser";
        break;
      }
      EXPECT_EQ(answer.get(), std::nullopt);
      if (!spin_until([] { return smoke::chooser_count(false) == 0; })) {
        ADD_FAILURE() << "the chooser did not go";
        break;
      }
    }
  }
  if (answer.valid()) {
    EXPECT_TRUE(spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  }
  // What GTK still had running on a chooser ran, or went with it.
  EXPECT_TRUE(spin_until([&] { return live == 0; })) << live << " file chooser widgets left";
  gtk_widget_destroy(owner);
}

}  // namespace
}  // namespace varnoke

int main(int argc, char** argv) {
  varnoke::smoke::fail_on_toolkit_warnings();
  // GTK keeps the choosers' recent files, bookmarks and thumbnails in the
  // user's folders: a temporary home keeps them out of the real one.
  char home[] = "/tmp/varnoke-dialogs-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  g_setenv("HOME", home, TRUE);
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    g_setenv(variable, (std::string(home) + "/" + variable).c_str(), TRUE);
  }
  gtk_init_check(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return failed;
}
