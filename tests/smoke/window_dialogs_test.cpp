// The real GTK file choosers of the real window under Xvfb, signed in against
// the identity stand-in (window_journey.sh), driven by mouse and keyboard
// through the X server: the page asks for an import or an export (HTML,
// Markdown, ZIP) by a click, and each chooser is answered by a click on its
// accept or its cancel button, by Return, by Escape, or closed as a window
// manager closes it; keys are typed while it opens, and the page and its
// language toggle are clicked while it is open and at once after it closed.
// Built with the sanitizers, the rounds hunt memory faults of the choosers'
// lifecycle; the log guard fails them on any critical or warning of the toolkit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
// with keys typed the moment its chooser is shown: Control+A and Return to a
// save chooser, Escape to an open chooser.
constexpr int kRounds = 48;
constexpr guint kSignInWaitMs = 120000;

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

// Types into the next chooser the moment it is shown, before GTK handles any
// further event, when armed.
struct keys_at_show {
  x_input* input;
  bool armed = false;
  bool import = false;
};

gboolean type_at_show(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  auto* keys = static_cast<keys_at_show*>(data);
  if (keys->armed && GTK_IS_FILE_CHOOSER_DIALOG(g_value_get_object(&params[0]))) {
    keys->armed = false;
    if (keys->import) {
      keys->input->key(XK_Escape);
    } else {
      keys->input->key(XK_a, true);
      keys->input->key(XK_Return);
    }
  }
  return TRUE;
}

bool accepts(answered_by way) { return way == answered_by::accept_click || way == answered_by::return_key; }

// Records every text of the status line and counts the Return keys the page
// sees; finds where an element is.
constexpr const char* kPageProbe = R"JS(
  window.__probe = {
    texts: [],
    returns: 0,
    centre(selector) {
      const node = document.querySelector(selector);
      if (!node) return '';
      node.scrollIntoView({ block: 'nearest', behavior: 'instant' });
      const r = node.getBoundingClientRect();
      return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);
    },
  };
  new MutationObserver(() => window.__probe.texts.push($('research-status').textContent))
    .observe($('research-status'), { childList: true, characterData: true, subtree: true });
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__probe.returns += 1; }, true);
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

  // Clicks the centre of the page's element `selector`; false when it is not there.
  bool click(const std::string& selector) {
    const std::string at = run_js(view_, "return window.__probe.centre(" + quoted(selector) + ");");
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return false;
    int root_x = 0, root_y = 0;
    x_input::root_position(GTK_WIDGET(view_), x, y, root_x, root_y);
    input_.click_at(root_x, root_y);
    return true;
  }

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

  keys_at_show typed_at_show{&input};
  const guint show_signal = g_signal_lookup("show", GTK_TYPE_WIDGET);
  const gulong show_hook = g_signal_add_emission_hook(show_signal, 0, type_at_show, &typed_at_show, nullptr);
  int to_page = 0;
  int typed_after_click = 0;
  for (int round = 0; round < kRounds; ++round) {
    const asked what = kAsked[round % 4];
    const answered_by way = kAnswers[(round / 4) % 5];
    const std::string format = format_of(what);
    // An open chooser has no name to accept: keys typed just after the click are only sent for exports.
    const typed keys = round < 20 || (round < 40 && what == asked::import) ? typed::nothing
                       : round < 40                                       ? typed::after_click
                                                                          : typed::at_show;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + (format.empty() ? "import" : format) + ", " +
                 kAnswerNames[static_cast<int>(way)] + ", " + kTypedNames[static_cast<int>(keys)]);
    for (const fs::path& folder : {start, saves}) {
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    }
    const std::string screen = what == asked::import ? "data" : "reports";
    ASSERT_TRUE(page.click(what == asked::import ? "#app .nav [data-workview=data]" : "#app .nav [data-view=reports]"));
    const std::string view_hidden = "document.getElementById('view-" + screen + "').hidden";
    ASSERT_TRUE(spin_until([&] { return page.eval(view_hidden) == "false"; }));
    page.take_status_texts();
    const std::size_t asked_before = dialogs.answers().size();
    const std::string returns_before = page.eval("window.__probe.returns");
    typed_at_show.import = what == asked::import;
    typed_at_show.armed = keys == typed::at_show;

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
      // The chooser is modal from the moment it is shown: the keys are its own.
      keys_answered = spin_until([&] { return dialogs.answers().size() > asked_before; });
      if (!keys_answered) {
        ADD_FAILURE() << "the keys typed as the chooser was shown did not reach it";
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
      input.focus(chooser);
      // The page takes no input while its chooser is open.
      const std::string lang = page.eval("document.documentElement.lang");
      ASSERT_TRUE(page.click("#app .topbar-actions .language-toggle"));
      input.settle();
      EXPECT_EQ(page.eval("document.documentElement.lang"), lang);
      if (accepts(way)) {
        const fs::path& folder = what == asked::import ? imports : saves;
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
          input.key(XK_a, true);
          input.type("round-" + std::to_string(round) + "." + format);
          input.settle();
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
      ASSERT_TRUE(page.click("#view-" + screen + " .view-title"));
      ASSERT_TRUE(page.click("#app .topbar-actions .language-toggle"));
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
  g_signal_remove_emission_hook(show_signal, show_hook);
  // Not a condition of the test: the keys typed just after a click may find the chooser there first.
  std::printf("Control+A and Return typed just after the click reached the page in %d of %d rounds\n", to_page,
              typed_after_click);
  window.reset();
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
