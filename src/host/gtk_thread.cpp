#include "host/gtk_thread.h"

namespace varnoke {

void run_on_gtk_thread(GSourceFunc function, gpointer data) {
  // A source of the global default context, at the priority
  // g_main_context_invoke would use.
  g_idle_add_full(G_PRIORITY_DEFAULT, function, data, nullptr);
}

}  // namespace varnoke
