// The real GTK file choosers of the real window under Xvfb, signed in against
// the identity stand-in (window_journey.sh), driven by mouse and keyboard
// through the X server: the page asks for an import or an export (HTML,
// Markdown, ZIP) by a click, and each chooser is answered by a click on its
// accept or its cancel button, by Return, by Escape, or closed as a window
// manager closes it; its file is chosen through GTK's calls or typed as a path,
// keys are typed as it opens, and the page and its language toggle are clicked
// while it is open and at once after it closed. Then choosers dismissed by
// Escape the moment they are on screen, many times; their titles and the
// folders they start in; what an answered chooser's file chooser widget goes
// through as it leaves its dialog; and, under a window manager, paths typed
// fast and answered while GTK's completion popup shows. Each step waits for
// what the window shows (the page's view, the element under the pointer, the
// chooser on screen with the keyboard focus); a time only bounds the wait.
// Built with the sanitizers, the rounds hunt memory faults of the choosers'
// lifecycle; the log guard fails them on any critical or warning of the
// toolkit, and a crash writes the backtrace of every thread.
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
#include <system_error>
#include <utility>
#include <vector>

#include "host/gtk_dialogs.h"
#include "smoke/chooser_page.h"
#include "smoke/choosers.h"
#include "smoke/crash_backtrace.h"
#include "smoke/toolkit_log_guard.h"
#include "smoke/webview_js.h"
#include "smoke/x_input.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using smoke::action_watch;
using smoke::kImportCompleted;
using smoke::shows_folder;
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

// A plain toplevel on screen with the keyboard focus, for choosers asked
// without the page; none (the failure added) when it never got there.
GtkWidget* focused_owner(x_input& input) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 1200, 800);
  gtk_widget_show(owner);
  if (!spin_until([&] { return smoke::on_screen(owner); })) {
    ADD_FAILURE() << "the owner window never showed";
    return nullptr;
  }
  input.focus(owner);
  if (!spin_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(owner)); })) {
    ADD_FAILURE() << "the owner window never took the focus";
    return nullptr;
  }
  return owner;
}

// The choosers' file chooser widgets not finalized yet; outside any test, as
// one GTK still holds when a failed wait ends a test is finalized after it.
int unfinalized_widgets = 0;

// Counts the file chooser widget of `chooser` in unfinalized_widgets until it is finalized.
void follow_until_finalized(GtkWidget* chooser) {
  if (GtkWidget* widget = smoke::chooser_widget(chooser)) {
    ++unfinalized_widgets;
    g_object_set_data_full(G_OBJECT(widget), "varnoke-live", &unfinalized_widgets,
                           [](gpointer count) { --*static_cast<int*>(count); });
  }
}

bool ready(const std::future<std::optional<std::string>>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(WindowDialogs, RealChoosersAnsweredEveryWayAmidPageActions) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  smoke::signed_in_window signed_in;
  ASSERT_TRUE(signed_in.input.ready());
  x_input& input = signed_in.input;
  // Each chooser starts in the folder of the last file chosen, else in the
  // home folder, where keys typed while it opened save; the rounds choose
  // their own folders too, in the home folder, whose path no other program
  // changes (see main).
  const fs::path home = g_get_home_dir();
  const fs::path saves = home / "rounds" / "saves";
  const fs::path imports = home / "rounds" / "imports";
  for (const fs::path& folder : {saves, imports}) fs::create_directories(folder);
  const fs::path records = imports / "records.json";
  std::ofstream(records) << R"([{"market":"m1","price":"0.5"}])";
  std::optional<fs::path> last_folder;

  ASSERT_TRUE(signed_in.open());
  auto& window = signed_in.window;
  smoke::recorded_dialogs& dialogs = *signed_in.dialogs;
  smoke::page_driver& page = *signed_in.page;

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
    for (const auto& entry : fs::directory_iterator(saves)) fs::remove(entry.path());
    for (const fs::path& folder : {home, imports}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("varnoke-research.")) fs::remove(entry.path());
      }
    }
    const fs::path starts_in = last_folder.value_or(home);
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
      // Titled after its action in the page's language.
      const bool chinese = page.eval("document.documentElement.lang") == "zh-CN";
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), what == asked::import ? (chinese ? "导入" : "Import")
                                                              : chinese             ? "导出"
                                                                                    : "Export");
      EXPECT_TRUE(shows_folder(chooser, starts_in)) << starts_in;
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
            EXPECT_TRUE(shows_folder(chooser, saves));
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
      expected = (starts_in / ("varnoke-research." + format)).string();
    } else if (keys_answered) {
      expected.reset();
    } else if (accepts(way)) {
      expected = what == asked::import ? records : saves / ("round-" + std::to_string(round) + "." + format);
    }
    EXPECT_EQ(answer, expected);
    if (answer) last_folder = fs::path(*answer).parent_path();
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
  // Escape goes to the owner, which has the keyboard focus, and from there to its modal chooser.
  GtkWidget* owner = focused_owner(input);
  ASSERT_NE(owner, nullptr);
  const file_filter filter{"Research output", {"html"}};
  // The chooser asked last: one a failed round left is answered by the dialogs' going.
  std::future<std::optional<std::string>> answer;
  {
    gtk_dialogs choosers(GTK_WINDOW(owner));
    for (int round = 0; round < kEscapeRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const bool save = round % 4 != 3;
      answer = std::async(std::launch::async, [&choosers, &filter, save] {
        return save ? choosers.save_file(filter, "varnoke-research.html", "Export")
                    : choosers.open_file(filter, "Import");
      });
      GtkWidget* chooser = nullptr;
      if (!spin_until([&] { return (chooser = smoke::shown_chooser()) != nullptr && smoke::on_screen(chooser); })) {
        ADD_FAILURE() << "the chooser never showed";
        break;
      }
      input.key(XK_Escape);
      follow_until_finalized(chooser);
      if (!spin_until([&] { return ready(answer); })) {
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
    EXPECT_TRUE(spin_until([&] { return ready(answer); }));
  }
  // What GTK still had running on a chooser ran, or went with it.
  EXPECT_TRUE(spin_until([] { return unfinalized_widgets == 0; })) << unfinalized_widgets
                                                                   << " file chooser widgets left";
  gtk_widget_destroy(owner);
}


// A chooser asked from a blocking thread, as the research actions ask it, and
// shown: its answer to come, the dialog on screen with the keyboard focus. One
// a failed test leaves unanswered is dismissed, so that its thread ends.
struct asked_chooser {
  asked_chooser() = default;
  asked_chooser(asked_chooser&&) = default;
  ~asked_chooser() {
    if (answer.valid() && !ready(answer)) smoke::dismiss_choosers();
  }

  std::future<std::optional<std::string>> answer;
  GtkWidget* dialog = nullptr;
};

asked_chooser ask(x_input& input, gtk_dialogs& choosers, bool save, const std::string& title) {
  const file_filter filter{"Research output", {"html"}};
  asked_chooser asked;
  // The chooser answered before is still finishing for a moment, and would be taken for this one.
  if (!spin_until([] { return smoke::chooser_count(false) == 0; })) ADD_FAILURE() << "the last chooser never went";
  asked.answer = std::async(std::launch::async, [&choosers, filter, save, title] {
    return save ? choosers.save_file(filter, "varnoke-research.html", title) : choosers.open_file(filter, title);
  });
  if (!spin_until([&] { return (asked.dialog = smoke::shown_chooser()) != nullptr; }) ||
      !focus_chooser(input, asked.dialog)) {
    ADD_FAILURE() << "the chooser never took keys";
    asked.dialog = nullptr;
  }
  return asked;
}

// Each chooser has the title it is asked with and starts in the folder of the
// last file chosen through the dialogs, else in the home folder: the first in
// the home folder, the next in the folder of the file chosen in it (a save
// chooser, with its suggested name), again there after a chooser dismissed,
// and in the home folder once that folder is gone. The file is chosen outside
// the home folder: GTK, handed a folder that has gone, shows the nearest one
// above it that is left.
TEST(WindowDialogs, ChoosersAreTitledAndStartInTheFolderOfTheLastFileChosen) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  x_input input;
  ASSERT_TRUE(input.ready());
  GtkWidget* owner = focused_owner(input);
  ASSERT_NE(owner, nullptr);
  const fs::path home = g_get_home_dir();
  // Beside the temporary home, not in /tmp (see main).
  struct removed_at_end {
    fs::path path;
    ~removed_at_end() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } elsewhere{home.parent_path() / (home.filename().string() + "-elsewhere")};
  const fs::path chosen_folder = elsewhere.path / "reports";
  fs::create_directories(chosen_folder);
  const fs::path chosen = chosen_folder / "report.html";
  std::ofstream(chosen) << "<p>report</p>";
  {
    gtk_dialogs choosers(GTK_WINDOW(owner));
    asked_chooser first = ask(input, choosers, false, "Import");
    ASSERT_NE(first.dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(first.dialog)), "Import");
    EXPECT_TRUE(shows_folder(first.dialog, home));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(first.dialog), chosen_folder.c_str());
    ASSERT_TRUE(shows_folder(first.dialog, chosen_folder));
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(first.dialog), chosen.c_str());
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(first.dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_is_sensitive(accept); }));
    input.click(accept);
    ASSERT_TRUE(spin_until([&] { return ready(first.answer); }));
    EXPECT_EQ(first.answer.get(), chosen.string());

    for (const char* title : {"导出", "Export"}) {
      asked_chooser next = ask(input, choosers, true, title);
      ASSERT_NE(next.dialog, nullptr);
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(next.dialog)), title);
      EXPECT_TRUE(shows_folder(next.dialog, chosen_folder));
      char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(next.dialog));
      EXPECT_STREQ(name, "varnoke-research.html");
      g_free(name);
      input.key(XK_Escape);
      ASSERT_TRUE(spin_until([&] { return ready(next.answer); }));
      EXPECT_EQ(next.answer.get(), std::nullopt);
    }

    fs::remove_all(chosen_folder);
    asked_chooser gone = ask(input, choosers, false, "Open");
    ASSERT_NE(gone.dialog, nullptr);
    EXPECT_TRUE(shows_folder(gone.dialog, home));
    input.key(XK_Escape);
    ASSERT_TRUE(spin_until([&] { return ready(gone.answer); }));
  }
  gtk_widget_destroy(owner);
}

// What an answered save chooser's file chooser widget went through, seen from
// a reference of the test's own on it (as GTK's pending file queries hold
// one): at the dialog's destroy, whether the widget was still in it and how
// many handlers of the dialog it still had; once the dialog is gone, whether
// the widget is still whole (its file list there, never destroyed); and
// whether it goes with that last reference.
struct retired_widget {
  bool inside_dialog_at_destroy = true;
  guint dialog_handlers_at_destroy = 0;
  guint dialog_handlers_after = 0;
  bool whole_while_held = false;
  bool finalized_with_last_reference = false;
};

bool has_tree_view(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && !found; child = child->next) {
    found = has_tree_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// The handlers on `widget` whose data is `dialog` (a pointer compared, never followed).
guint handlers_of(GtkWidget* widget, gpointer dialog) {
  const guint count =
      g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, dialog);
  g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, dialog);
  return count;
}

// What the test watches of one chooser and its widget, from their signals.
struct chooser_watch {
  retired_widget seen;
  GtkWidget* widget = nullptr;
  bool dialog_finalized = false;
  bool widget_destroyed = false;
  bool widget_finalized = false;
};

void on_watched_dialog_destroy(GtkWidget* dialog, gpointer data) {
  auto* watch = static_cast<chooser_watch*>(data);
  watch->seen.inside_dialog_at_destroy = gtk_widget_is_ancestor(watch->widget, dialog);
  watch->seen.dialog_handlers_at_destroy = handlers_of(watch->widget, dialog);
}
void on_watched_dialog_finalized(gpointer data, GObject*) { static_cast<chooser_watch*>(data)->dialog_finalized = true; }
void on_watched_widget_destroy(GtkWidget*, gpointer data) { static_cast<chooser_watch*>(data)->widget_destroyed = true; }
void on_watched_widget_finalized(gpointer data, GObject*) { static_cast<chooser_watch*>(data)->widget_finalized = true; }

retired_widget retire_one_save_chooser() {
  // Static: a signal GTK gives later than a failed wait still finds it.
  static chooser_watch watch;
  watch = chooser_watch{};
  retired_widget& seen = watch.seen;
  x_input input;
  GtkWidget* owner = focused_owner(input);
  if (owner == nullptr) return seen;
  {
    gtk_dialogs choosers(GTK_WINDOW(owner));
    asked_chooser asked = ask(input, choosers, true, "Export");
    if (asked.dialog == nullptr) return seen;
    watch.widget = GTK_WIDGET(g_object_ref(smoke::chooser_widget(asked.dialog)));
    g_object_weak_ref(G_OBJECT(watch.widget), on_watched_widget_finalized, &watch);
    g_signal_connect(watch.widget, "destroy", G_CALLBACK(on_watched_widget_destroy), &watch);
    g_signal_connect(asked.dialog, "destroy", G_CALLBACK(on_watched_dialog_destroy), &watch);
    g_object_weak_ref(G_OBJECT(asked.dialog), on_watched_dialog_finalized, &watch);
    const gpointer dialog = asked.dialog;
    input.key(XK_Escape);
    if (!spin_until([&] { return ready(asked.answer) && watch.dialog_finalized; })) {
      ADD_FAILURE() << "the chooser never went";
    }
    seen.dialog_handlers_after = handlers_of(watch.widget, dialog);
    seen.whole_while_held = !watch.widget_destroyed && has_tree_view(watch.widget);
    g_object_unref(watch.widget);
    // GTK's own file queries may hold it a little longer.
    seen.finalized_with_last_reference = spin_until([] { return watch.widget_finalized; });
  }
  gtk_widget_destroy(owner);
  return seen;
}

// Once its dialog is gone, the widget of an answered chooser keeps no handler
// of the dialog: GTK's file queries that end later emit the widget's signals
// (response-requested, selection-changed), which would reach the freed dialog.
TEST(WindowDialogs, AnAnsweredChoosersWidgetKeepsNoHandlerOfItsDialog) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  const retired_widget seen = retire_one_save_chooser();
  EXPECT_EQ(seen.dialog_handlers_at_destroy, 0u);
  EXPECT_EQ(seen.dialog_handlers_after, 0u);
}

// The widget of an answered chooser leaves its dialog before the dialog is
// destroyed, and is not destroyed with it: whole while a reference of GTK's
// still holds it (its file list there), it goes with its last reference. A
// widget destroyed with its dialog lives on disposed while a query holds it,
// and GTK's own timers call the tree view functions on the tree view it no
// longer has.
TEST(WindowDialogs, AnAnsweredChoosersWidgetLeavesItsDialogWholeAndGoesWithItsLastReference) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  const retired_widget seen = retire_one_save_chooser();
  EXPECT_FALSE(seen.inside_dialog_at_destroy);
  EXPECT_TRUE(seen.whole_while_held);
  EXPECT_TRUE(seen.finalized_with_last_reference);
}


// A user's way with the choosers under a window manager, as a new user used
// them when the program crashed once: the path typed fast into the chooser
// (Control+L, a key every 12 ms), GTK's completion popup opening on it, and
// the chooser answered 0.6 s later while the popup shows, by Return, Return
// twice at once, Escape and Return in quick turns, Return then Escape, or
// Escape twice, the last key held as a finger holds it; a chooser still open
// after its keys (the popup took the first Return) is given Return again, and
// then Escape, as the user did. The next
// chooser is asked at once; every fourth is an export's save chooser, with the
// page's language switched before it; before each import a record preview is
// open and scrolled. Each answer is the typed path or "dismissed", every chooser goes
// and every file chooser widget is finalized; a crash in any round ends the
// test with its backtrace (crash_backtrace.h).
constexpr int kTypedRounds = 20;
constexpr guint kTypedKeyMs = 12;
constexpr guint kAnswerAfterTypingMs = 600;
constexpr guint kAnswerAgainAfterMs = 800;

enum class typed_answer { enter, enter_twice, escape_then_enter, enter_then_escape, escape_twice };
constexpr typed_answer kTypedAnswers[] = {typed_answer::enter, typed_answer::enter_twice,
                                          typed_answer::escape_then_enter, typed_answer::enter_then_escape,
                                          typed_answer::escape_twice};
constexpr const char* kTypedAnswerNames[] = {"Return", "Return twice", "Escape then Return", "Return then Escape",
                                             "Escape twice"};

// A key of the answer is held as a finger holds it: its release reaches
// whatever has the focus once the chooser has gone.
constexpr guint kKeyHeldMs = 90;

void give_keys(x_input& input, typed_answer way) {
  const auto press = [&](KeySym sym) { input.key(sym, false, kKeyHeldMs); };
  switch (way) {
    case typed_answer::enter: press(XK_Return); break;
    case typed_answer::enter_twice:
      input.key(XK_Return);
      press(XK_Return);
      break;
    case typed_answer::escape_then_enter:
      input.key(XK_Escape);
      press(XK_Return);
      break;
    case typed_answer::enter_then_escape:
      input.key(XK_Return);
      press(XK_Escape);
      break;
    case typed_answer::escape_twice:
      input.key(XK_Escape);
      press(XK_Escape);
      break;
  }
}

TEST(WindowDialogsUnderAWindowManager, PathsTypedFastAndAnsweredWhileTheirCompletionShows) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  smoke::signed_in_window signed_in;
  x_input& input = signed_in.input;
  ASSERT_TRUE(input.ready());
  ASSERT_TRUE(spin_until([&] { return input.window_manager_running(); }, 10000))
      << "needs a window manager (with-xvfb --window-manager)";
  // Typed from the home folder ("~/"), whose listing only the test changes:
  // GTK drops the names it worked out for a file that leaves a folder it
  // lists without freeing them, which the leak check would take for ours in
  // a folder as busy as /tmp. Each typed name completes to two, and GTK's
  // completion pops up on it.
  const fs::path home = g_get_home_dir();
  const fs::path imports = home / "imports";
  const fs::path saves = home / "saves";
  for (const fs::path& folder : {imports, saves}) fs::create_directories(folder);
  const fs::path records = imports / "records.json";
  std::ofstream(records) << R"([{"market":"m1","price":"0.5"}])";
  std::ofstream(imports / "records.jsonl") << R"({"market":"m2","price":"0.25"})" << "\n";
  for (const char* name : {"report.html", "report.md"}) std::ofstream(saves / name) << "kept";
  const fs::path report = saves / "report";

  ASSERT_TRUE(signed_in.open());
  smoke::recorded_dialogs& dialogs = *signed_in.dialogs;
  smoke::page_driver& page = *signed_in.page;
  ASSERT_TRUE(page.click("#app .nav [data-workview=data]"));
  ASSERT_TRUE(page.click("#view-data .toolbar .secondary-button"));
  ASSERT_TRUE(spin_until([&] { return page.eval("document.querySelectorAll('.preview-toggle').length") != "0"; }));
  const std::string preview = "#view-data pre.raw-data:not([hidden])";
  const std::string preview_shown = "document.querySelector('" + preview + "') !== null";

  int popup_at_answer = 0;
  int accepted = 0;
  int dismissed = 0;
  for (int round = 0; round < kTypedRounds; ++round) {
    const bool save = round % 4 == 3;
    const typed_answer way = kTypedAnswers[round % 5];
    SCOPED_TRACE("round " + std::to_string(round) + ": " + (save ? "export" : "import") + ", " +
                 kTypedAnswerNames[static_cast<int>(way)]);
    ASSERT_FALSE(signed_in.web_process_ended);
    fs::remove(report);
    if (save) {
      const std::string lang = page.eval("document.documentElement.lang");
      ASSERT_TRUE(page.click("#app .topbar-actions .language-toggle"));
      ASSERT_TRUE(spin_until([&] { return page.eval("document.documentElement.lang") != lang; }));
      ASSERT_TRUE(page.click("#app .nav [data-view=reports]"));
    } else {
      // The page closes its previews as it reloads after an action.
      ASSERT_TRUE(page.click("#app .nav [data-workview=data]"));
      ASSERT_TRUE(page.click(".preview-toggle"));
      ASSERT_TRUE(spin_until([&] { return page.eval(preview_shown) == "true"; }));
      ASSERT_TRUE(page.scroll_over(preview, true, 3));
      // Until the scroll has ended, the page moves under the next click.
      const std::string scrolled =
          "document.scrollingElement.scrollTop + ' ' + document.querySelector('" + preview + "').scrollTop";
      std::string at = page.eval(scrolled);
      ASSERT_TRUE(spin_until([&] {
        input.settle(150);
        const std::string now = page.eval(scrolled);
        return std::exchange(at, now) == now;
      }));
    }
    page.take_status_texts();
    const std::size_t asked_before = dialogs.answers().size();
    ASSERT_TRUE(page.click(save ? "#view-reports .report-card[data-format=html] button"
                                : "#view-data .toolbar .primary-button"));
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = smoke::shown_chooser()) != nullptr; }));
    ASSERT_TRUE(focus_chooser(input, chooser)) << "the chooser never took keys";
    follow_until_finalized(chooser);
    const fs::path typed = save ? report : records;
    const std::string keys = "~/" + typed.lexically_relative(home).string();
    const auto answered = [&] { return dialogs.answers().size() > asked_before; };
    {
      smoke::toolkit_messages_allowed gtk_own(kGtkOwnTypingMessages);
      input.key(save ? XK_a : XK_l, true);
      ASSERT_TRUE(spin_until([&] { return save ? entry_all_selected(chooser) : entry_reads(chooser, ""); }));
      input.type(keys, kTypedKeyMs);
      const gint64 typed_at = g_get_monotonic_time();
      spin_until(smoke::completion_shown, kAnswerAfterTypingMs);
      spin_until([&] { return g_get_monotonic_time() - typed_at >= gint64{kAnswerAfterTypingMs} * 1000; });
      if (smoke::completion_shown()) ++popup_at_answer;
      give_keys(input, way);
      // Keys go again only to a chooser still on screen: one that has gone,
      // its answer still on its way to the job on a loaded machine, would
      // leave them to whatever of the page has the focus.
      const auto gone = [&] { return answered() || smoke::chooser_count(true) == 0; };
      for (KeySym again : {XK_Return, XK_Escape, XK_Escape}) {
        if (spin_until(gone, kAnswerAgainAfterMs)) break;
        input.key(again, false, kKeyHeldMs);
      }
    }
    ASSERT_TRUE(spin_until(answered)) << "the chooser never answered";
    action_watch watch;
    std::optional<std::string> ended;
    ASSERT_TRUE(spin_until([&] { return (ended = watch.ended(page.take_status_texts())).has_value(); }))
        << "the action did not end";
    const std::optional<std::string> answer = dialogs.answers().back();
    if (answer) {
      ++accepted;
      EXPECT_EQ(*answer, typed.string());
      if (save) {
        EXPECT_TRUE(fs::is_regular_file(typed));
        EXPECT_NE(ended->find(typed.string()), std::string::npos) << *ended;
      } else {
        EXPECT_TRUE(*ended == kImportCompleted[0] || *ended == kImportCompleted[1]) << *ended;
      }
    } else {
      ++dismissed;
    }
    EXPECT_TRUE(spin_until([] { return smoke::chooser_count(false) == 0; })) << smoke::chooser_count(false);
  }
  std::printf("%d of %d choosers answered while the completion popup showed; %d accepted, %d dismissed\n",
              popup_at_answer, kTypedRounds, accepted, dismissed);
  // Else the rounds did not do what they are for.
  EXPECT_GE(popup_at_answer, kTypedRounds / 2);
  EXPECT_GT(accepted, 0);
  EXPECT_GT(dismissed, 0);
  signed_in.window.reset();
  EXPECT_TRUE(spin_until([] { return unfinalized_widgets == 0; })) << unfinalized_widgets
                                                                   << " file chooser widgets left";
}

}  // namespace
}  // namespace varnoke

int main(int argc, char** argv) {
  varnoke::smoke::write_backtrace_on_crash();
  varnoke::smoke::fail_on_toolkit_warnings();
  // GTK keeps the choosers' recent files, bookmarks and thumbnails in the
  // user's folders: a temporary home keeps them out of the real one. It is
  // made beside the test, not in /tmp: a folder GTK lists while a path is
  // typed through it leaks its cached names of every file that leaves it,
  // and files come and go in /tmp all the time.
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return 1;
  std::string home = (std::filesystem::path(exe).parent_path() / "varnoke-dialogs-home-XXXXXX").string();
  g_free(exe);
  if (mkdtemp(home.data()) == nullptr) return 1;
  g_setenv("HOME", home.c_str(), TRUE);
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    g_setenv(variable, (home + "/" + variable).c_str(), TRUE);
  }
  gtk_init_check(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return failed;
}
