// Makes the running window test fail on a critical or a warning that GTK, GDK
// or GLib (GObject and GIO included) log in the test's own process. In that
// process the toolkit runs only for us: our window, our choosers, our calls,
// and the work GTK does for them on our main loop (delivering an event,
// closing a dialog), so each such message marks a fault on our code's path.
// A critical of any other library there fails the test too: it is a failed
// check of a caller's arguments, such as WebKit's (logged with no domain) on
// a call of ours with a view that has gone. Install it first thing in main(),
// before GTK starts.
//
// Noise from elsewhere never reaches it: WebKit's web and network processes
// log in their own processes, and the X server into its own file. Warnings of
// other domains (WebKit's own, fonts, accessibility) are the environment's
// and are only printed, as every message is.
//
// A message that a plain GTK program logs too, on the same input, is GTK's
// own: a test names it, by its exact domain and text, and allows it only
// while it gives that input (toolkit_messages_allowed).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace varnoke::smoke {

inline constexpr std::array<std::string_view, 5> kToolkitLogDomains = {"Gtk", "Gdk", "GLib", "GLib-GObject",
                                                                        "GLib-GIO"};

// One message of the toolkit's own, exactly as logged.
struct toolkit_message {
  std::string_view domain;
  std::string_view text;
};

// The messages allowed now (none: an empty span), set on the GTK thread and
// read by whichever thread logs; they are the test's constants.
struct allowed_toolkit_messages {
  std::mutex mu;
  std::span<const toolkit_message> messages;
};
inline allowed_toolkit_messages allowed_now;

// Allows exactly `messages` while it lives (never nested).
class toolkit_messages_allowed {
 public:
  explicit toolkit_messages_allowed(std::span<const toolkit_message> messages) {
    std::lock_guard lock(allowed_now.mu);
    allowed_now.messages = messages;
  }
  ~toolkit_messages_allowed() {
    std::lock_guard lock(allowed_now.mu);
    allowed_now.messages = {};
  }
  toolkit_messages_allowed(const toolkit_messages_allowed&) = delete;
  toolkit_messages_allowed& operator=(const toolkit_messages_allowed&) = delete;
};

inline bool toolkit_message_allowed(std::string_view domain, std::string_view text) {
  std::lock_guard lock(allowed_now.mu);
  for (const toolkit_message& message : allowed_now.messages) {
    if (message.domain == domain && message.text == text) return true;
  }
  return false;
}

inline GLogWriterOutput fail_on_toolkit_warning(GLogLevelFlags level, const GLogField* fields, gsize count,
                                                gpointer) {
  if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
      const auto* text = static_cast<const char*>(fields[i].value);
      if (text == nullptr) continue;
      const std::size_t length = fields[i].length < 0 ? std::strlen(text) : static_cast<std::size_t>(fields[i].length);
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = std::string_view(text, length);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = std::string_view(text, length);
    }
    bool counted = (level & G_LOG_LEVEL_CRITICAL) != 0;
    for (std::string_view toolkit : kToolkitLogDomains) counted = counted || domain == toolkit;
    if (counted && !toolkit_message_allowed(domain, message)) {
      ADD_FAILURE() << domain << ((level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL: " : "-WARNING: ") << message;
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

inline void fail_on_toolkit_warnings() { g_log_set_writer_func(fail_on_toolkit_warning, nullptr, nullptr); }

}  // namespace varnoke::smoke
