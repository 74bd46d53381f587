// Helpers of the window tests: running the GTK main loop until a condition
// holds, and running script in the page's own world. GTK thread only.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/web_window.h"
#include "shell/startup.h"

namespace varnoke::smoke {

inline constexpr guint kWaitMs = 30000;

// Runs the main loop until `done` or the time limit; false on time-out. False
// at once too when the running test has failed an assertion (in a helper, a
// handler or another thread, where it could not end the test itself): what
// the test waits for after that would only hold it up, wait after wait.
inline bool spin_until(const std::function<bool()>& done, guint limit_ms = kWaitMs) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
  while (!done()) {
    if (::testing::Test::HasFatalFailure() || g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

// Runs the main loop for `limit_ms`, whatever became of the running test: for
// the cleanup that a failed test still needs (answering what it left open).
inline void run_loop_for(guint limit_ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
  while (g_get_monotonic_time() <= end) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
}

struct js_result {
  bool done = false;
  std::string text;
};

// `data` is a heap-held share of the result: the call may end after its
// caller stopped waiting (a time-out), and must not write into the caller's frame.
inline void on_js_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::shared_ptr<js_result>> held(static_cast<std::shared_ptr<js_result>*>(data));
  js_result* out = held->get();
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (value != nullptr) {
    char* s = jsc_value_to_string(value);
    out->text = s;
    g_free(s);
    g_object_unref(value);
  } else {
    out->text = std::string("js error: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  out->done = true;
}

// Runs an async function body in the page's own world, with `arguments`
// (a vardict, taken) as its arguments; its resolved value as text.
inline std::string run_js_with(WebKitWebView* view, const std::string& body, GVariant* arguments,
                               guint limit_ms = kWaitMs) {
  auto out = std::make_shared<js_result>();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, arguments, nullptr, nullptr,
                                                 nullptr, on_js_done, new std::shared_ptr<js_result>(out));
  EXPECT_TRUE(spin_until([&] { return out->done; }, limit_ms));
  return out->text;
}

// Runs an async function body in the page's own world; its resolved value as text.
inline std::string run_js(WebKitWebView* view, const std::string& body, guint limit_ms = kWaitMs) {
  return run_js_with(view, body, nullptr, limit_ms);
}

// The same, with `text` as the body's argument `text`.
inline std::string run_js_with_text(WebKitWebView* view, const std::string& body, std::string_view text,
                                    guint limit_ms = kWaitMs) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_take_string(g_strndup(text.data(), text.size())));
  return run_js_with(view, body, g_variant_builder_end(&arguments), limit_ms);
}

// A temporary folder standing for the user's: HOME, the data folder and the
// workspace home below it, seen through `env` as the program sees its environment.
struct temp_user {
  std::filesystem::path dir;
  env_lookup env;

  explicit temp_user(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    dir = mkdtemp(tmpl.data());
    std::map<std::string, std::string> vars{{"HOME", dir.string()},
                                            {"XDG_DATA_HOME", (dir / "data").string()},
                                            {"VARNOKE_RESEARCH_HOME", (dir / "home").string()}};
    env = [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
  ~temp_user() { std::filesystem::remove_all(dir); }
  temp_user(const temp_user&) = delete;
  temp_user& operator=(const temp_user&) = delete;
};

// Runs `begin` (which starts a load of `view`) and waits for the load to finish; false on time-out.
inline bool wait_for_load(WebKitWebView* view, const std::function<void()>& begin) {
  bool loaded = false;
  const gulong handler = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                          }),
                                          &loaded);
  begin();
  const bool done = spin_until([&] { return loaded; });
  g_signal_handler_disconnect(view, handler);
  return done;
}

// Routes the window's calls through `router` and loads the page; false on time-out.
inline bool load_page(web_window& window, command_router& router) {
  return wait_for_load(window.view(), [&] { window.start(router); });
}

// Loads the page of `view` anew; false on time-out.
inline bool reload_page(WebKitWebView* view) {
  return wait_for_load(view, [view] { webkit_web_view_reload(view); });
}

// Loads the page in a new window on `folder`; the window, once loaded.
inline std::unique_ptr<web_window> loaded_window(const std::string& folder, command_router& router,
                                                 long_answer_transport transport = {}) {
  auto window = std::make_unique<web_window>(folder, std::move(transport));
  EXPECT_TRUE(load_page(*window, router));
  return window;
}

// The page's own poster of raw bridge messages, and a research call through it.
inline constexpr const char* kRawBridgePoster =
    "const post = (m) => window.webkit.messageHandlers.varnoke.postMessage(JSON.stringify(m));\n"
    "const call = (action, reply) => post({ command: 'research', args: { action, payload: {} }, reply });\n";

// Calls that their handler holds until the test lets them go.
struct held_calls {
  std::atomic<bool> holding{false};  // a held call has begun
  std::atomic<bool> released{false};

  // In the handler, on its blocking thread.
  void hold() {
    holding = true;
    released.wait(false);
  }
  void release() {
    released = true;
    released.notify_all();
  }
};

}  // namespace varnoke::smoke
