// Makes the running window test fail on a critical or a warning that GTK, GDK
// or GLib (GObject and GIO included) log in the test's own process. In that
// process the toolkit runs only for us: our window, our choosers, our calls,
// and the work GTK does for them on our main loop (delivering an event,
// closing a dialog), so each such message marks a fault on our code's path.
// Install it first thing in main(), before GTK starts.
//
// Noise from elsewhere never reaches it: WebKit's web and network processes
// log in their own processes, and the X server into its own file. Messages of
// other domains (WebKit's own, fonts, accessibility) are the environment's
// and are only printed, as every message is.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace varnoke::smoke {

inline constexpr std::array<std::string_view, 5> kToolkitLogDomains = {"Gtk", "Gdk", "GLib", "GLib-GObject",
                                                                        "GLib-GIO"};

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
    for (std::string_view toolkit : kToolkitLogDomains) {
      if (domain == toolkit) {
        ADD_FAILURE() << domain << ((level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL: " : "-WARNING: ") << message;
      }
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

inline void fail_on_toolkit_warnings() { g_log_set_writer_func(fail_on_toolkit_warning, nullptr, nullptr); }

}  // namespace varnoke::smoke
