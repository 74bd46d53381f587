#include "platform/secret_prompt.h"

namespace varnoke {

namespace {

constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

struct prompt_wait {
  bool completed = false;
  bool shown = false;   // the call that shows the prompt has its answer (or failed)
  bool failed = false;  // that call failed, or the daemon left the bus
  bool timed_out = false;
  int subscriptions = 0;  // signal subscriptions whose callbacks may still run
  GVariant* result = nullptr;
};

void on_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                  gpointer data) {
  auto* wait = static_cast<prompt_wait*>(data);
  if (wait->completed) return;
  wait->completed = true;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  if (dismissed)
    g_variant_unref(result);
  else
    wait->result = result;
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  const gchar* new_owner = "";
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (*new_owner == '\0') static_cast<prompt_wait*>(data)->failed = true;
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<prompt_wait*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  wait->shown = true;
  if (reply) {
    g_variant_unref(reply);
  } else {
    wait->failed = true;
    g_error_free(error);
  }
}

gboolean on_bound(gpointer data) {
  static_cast<prompt_wait*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

void on_unsubscribed(gpointer data) { --static_cast<prompt_wait*>(data)->subscriptions; }

}  // namespace

GVariant* run_secret_prompt(GDBusConnection* bus, const std::string& daemon, const std::string& prompt_path,
                            std::chrono::milliseconds bound, std::chrono::milliseconds call_timeout) {
  // Every callback below is dispatched on this context, and only while this
  // thread iterates it.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  prompt_wait wait;
  wait.subscriptions = 2;
  const guint completed =
      g_dbus_connection_signal_subscribe(bus, daemon.c_str(), kPromptInterface, "Completed", prompt_path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_completed, &wait, on_unsubscribed);
  // A daemon that leaves the bus never completes its prompt.
  const guint left = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      daemon.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &wait, on_unsubscribed);
  GCancellable* showing = g_cancellable_new();
  g_dbus_connection_call(bus, daemon.c_str(), prompt_path.c_str(), kPromptInterface, "Prompt",
                         g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         static_cast<gint>(call_timeout.count()), showing, on_shown, &wait);
  GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(timer, on_bound, &wait, nullptr);
  g_source_attach(timer, context);

  while (!wait.completed && !wait.failed && !wait.timed_out) g_main_context_iteration(context, TRUE);
  // Without a callback the call expects no reply: a provider that never
  // answers Dismiss holds nothing.
  if (!wait.completed)
    g_dbus_connection_call(bus, daemon.c_str(), prompt_path.c_str(), kPromptInterface, "Dismiss", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);

  // The callbacks still due run now, while `wait` exists: a cancelled call
  // answers at once, and an unsubscribed signal only has its release to come.
  g_cancellable_cancel(showing);
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_dbus_connection_signal_unsubscribe(bus, left);
  g_source_destroy(timer);
  g_source_unref(timer);
  while (!wait.shown || wait.subscriptions > 0) g_main_context_iteration(context, TRUE);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(showing);
  return wait.result;
}

}  // namespace varnoke
