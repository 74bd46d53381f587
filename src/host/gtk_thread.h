// Hands work to the GTK thread (the one running GLib's default main context)
// from any thread. GTK, WebKit and JavaScriptCore objects are made, used and
// released on that thread only.
#pragma once

#include <glib.h>

namespace varnoke {

// Calls `function(data)` on the GTK thread in a later iteration of its loop,
// never on the caller's thread (g_main_context_invoke would, whenever the GTK
// thread is between two iterations). Repeats while `function` returns TRUE.
void run_on_gtk_thread(GSourceFunc function, gpointer data);

}  // namespace varnoke
