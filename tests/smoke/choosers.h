// The GTK file choosers among the toplevel windows, for the window tests.
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

#include "smoke/webview_js.h"

namespace varnoke::smoke {

// How many choosers exist; with `visible_only`, how many are on screen. A
// finished chooser is destroyed and counts no more.
inline int chooser_count(bool visible_only) {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && (!visible_only || gtk_widget_get_visible(GTK_WIDGET(w->data)))) {
      ++count;
    }
  }
  g_list_free(windows);
  return count;
}

// The chooser on screen (the last one listed), or none.
inline GtkWidget* shown_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Whether the X server shows `window`: GDK has seen it mapped there, not only
// asked for it (the X server refuses the keyboard focus to a window before).
inline bool on_screen(GtkWidget* window) {
  GdkWindow* shown = gtk_widget_get_window(window);
  return shown != nullptr && gtk_widget_get_mapped(window) &&
         (gdk_window_get_state(shown) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
}

// Whether keys typed now reach `chooser`: it is on screen with the keyboard
// focus of the X server, and the widget it gives them to is realized.
inline bool takes_keys(GtkWidget* chooser) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  return on_screen(chooser) && gtk_window_has_toplevel_focus(GTK_WINDOW(chooser)) && focus != nullptr &&
         gtk_widget_get_realized(focus);
}

// The file chooser widget inside a chooser dialog, or none.
inline GtkWidget* chooser_widget(GtkWidget* widget) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = chooser_widget(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Whether `chooser` shows `folder`, once it has taken it (within the wait).
// GTK takes a folder it is given some time later: it looks the folder up on
// a thread of its own and only then shows it, and until then its accept
// button acts on the folder shown before, or on none.
inline bool shows_folder(GtkWidget* chooser, const std::filesystem::path& folder) {
  return spin_until([&] {
    char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    const bool there = current != nullptr && folder == current;
    g_free(current);
    return there;
  });
}

// Whether GTK's completion popup of an entry is on screen: the list of names
// that complete what is typed into a chooser's location or name entry, a
// popup window of its own attached to the entry.
inline bool completion_shown() {
  bool shown = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    GtkWidget* attached = gtk_window_get_attached_to(window);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && attached != nullptr && GTK_IS_ENTRY(attached) &&
        gtk_widget_get_mapped(GTK_WIDGET(window))) {
      shown = true;
    }
  }
  g_list_free(windows);
  return shown;
}

// Cancels every chooser a failed test left open, so that no job waits on it for
// ever; a chooser asked after one of them is shown meanwhile.
inline void dismiss_choosers() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
  run_loop_for(500);
}

}  // namespace varnoke::smoke
