// The GTK file choosers among the toplevel windows, for the window tests.
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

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

// Cancels every chooser a failed test left open, so that no job waits on it for ever.
inline void dismiss_choosers() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
  spin_until([] { return false; }, 500);
}

}  // namespace varnoke::smoke
