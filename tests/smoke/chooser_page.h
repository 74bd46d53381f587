// The real window signed in against the identity stand-in (window_journey.sh),
// with its real file choosers and a probe in the page, for the window tests
// that ask for choosers from the page: a driver that clicks the page's
// elements through the X server once the page can take the click, and the
// watch of the status line that tells an action has ended. GTK thread only.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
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
#include "smoke/webview_js.h"
#include "smoke/x_input.h"

namespace varnoke::smoke {

inline constexpr guint kSignInWaitMs = 120000;
// A click the page has not seen in this time is taken for lost and given again.
inline constexpr guint kClickSeenMs = 10000;
inline constexpr int kClickAttempts = 3;

// Records every text of the status line and counts the Return keys and the
// clicks the page sees (those on the element last aimed at apart); finds where
// an element is.
inline constexpr const char* kPageProbe = R"JS(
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

  std::optional<std::string> open_file(const file_filter& filter, const std::string& title) override {
    return keep(inner_.open_file(filter, title));
  }
  std::optional<std::string> save_file(const file_filter& filter, const std::string& suggested_name,
                                       const std::string& title) override {
    return keep(inner_.save_file(filter, suggested_name, title));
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
            return chooser_count(false) == 0 && gtk_grab_get_current() == nullptr &&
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

  // Turns the wheel over the page's element `selector`; false when it is not there.
  bool scroll_over(const std::string& selector, bool down, int clicks) {
    int root_x = 0, root_y = 0;
    if (!root_point(centre(selector, false), root_x, root_y)) return false;
    input_.scroll_at(root_x, root_y, down, clicks);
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

  std::string centre(const std::string& selector, bool hit) {
    return run_js(view_, "return window.__probe.centre(" + quoted(selector) + ", " + (hit ? "true" : "false") + ");");
  }

  bool root_point(const std::string& at, int& root_x, int& root_y) {
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return false;
    x_input::root_position(GTK_WIDGET(view_), x, y, root_x, root_y);
    return true;
  }

  bool click_at(const std::string& at) {
    int root_x = 0, root_y = 0;
    if (!root_point(at, root_x, root_y)) return false;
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

inline constexpr const char* kImportCompleted[] = {
    "Import completed. Raw objects are hashed; source truth is not independently verified.",
    "导入完成。已计算原文哈希，但未独立验证来源真实性。"};

// The window signed in, its page probed, its choosers real and each answer
// recorded. The members go in the reverse order, after the choosers a failed
// test left open are dismissed so that the pool's jobs end: the page's
// helpers, the router, the pool (joining its jobs), the dialogs its jobs used,
// then the window.
struct signed_in_window {
  signed_in_window() : user("varnoke-dialogs") {}
  ~signed_in_window() { dismiss_choosers(); }
  signed_in_window(const signed_in_window&) = delete;
  signed_in_window& operator=(const signed_in_window&) = delete;

  // True once the page is signed in; what failed on the way is added to the test.
  bool open() {
    stderr_message_box box;
    auto made = setup_research_home(user.env, box);
    if (!made) {
      ADD_FAILURE() << made.error();
      return false;
    }
    objects = std::move(*made);
    window = std::make_unique<web_window>((user.dir / "webview").string());
    g_signal_connect(window->view(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(window->view(), "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    choosers.emplace(GTK_WINDOW(window->widget()));
    dialogs.emplace(*choosers);
    router.emplace(program_commands(objects, *dialogs), pool);
    if (!load_page(*window, *router)) {
      ADD_FAILURE() << "the page never loaded";
      return false;
    }
    if (run_js(window->view(), std::string(kWaitFor) + kSignInByCode + kPageProbe + "return 'signed in';",
               kSignInWaitMs) != "signed in") {
      ADD_FAILURE() << "the page never signed in";
      return false;
    }
    page.emplace(window->view(), input);
    input.settle();
    return true;
  }

  // The page's web process ended (a crash, its memory limit): the page
  // answers nothing more, and the test says why.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<signed_in_window*>(data)->web_process_ended = true;
    ADD_FAILURE() << "the page's web process ended: "
                  << (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                            : "it was ended");
  }

  // The page asked the user something (a click that landed elsewhere, on a
  // button that confirms first): the page would wait for the answer, and
  // every later step with it. Refused at once, and the test says so.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    ADD_FAILURE() << "the page asked: " << webkit_script_dialog_get_message(dialog);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    }
    return TRUE;
  }

  x_input input;
  temp_user user;
  bool web_process_ended = false;
  std::unique_ptr<web_window> window;
  shell_objects objects;
  std::optional<gtk_dialogs> choosers;
  std::optional<recorded_dialogs> dialogs;
  blocking_pool pool;
  std::optional<command_router> router;
  std::optional<page_driver> page;
};

}  // namespace varnoke::smoke
