// Secret Service stand-in for tests: owns org.freedesktop.secrets on the
// session bus and never answers a call, not even a D-Bus Ping. With
// --open-session it answers exactly what opening the service takes (Ping, the
// service's properties, and OpenSession for the "plain" algorithm) and leaves
// every other call (search, store, delete, ...) unanswered. Runs until it is
// killed. Usage: silent_provider [--open-session]
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

#include "bus_name.h"

namespace {

constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/s1";

GAsyncQueue* g_calls = nullptr;

// On the connection's worker thread: every incoming call is taken off the
// connection before it could answer one itself, and handed to main.
GDBusMessage* take_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  g_async_queue_push(g_calls, message);
  return nullptr;
}

bool is(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// The answer to one of the calls that opening the service makes, or none.
GDBusMessage* answer_to(GDBusMessage* call) {
  const char* interface = g_dbus_message_get_interface(call);
  const char* member = g_dbus_message_get_member(call);
  if (is(interface, "org.freedesktop.DBus.Peer") && is(member, "Ping")) return g_dbus_message_new_method_reply(call);
  if (is(interface, "org.freedesktop.DBus.Properties") && is(member, "GetAll")) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    return reply;
  }
  if (is(interface, "org.freedesktop.Secret.Service") && is(member, "OpenSession")) {
    const char* algorithm = nullptr;
    GVariant* body = g_dbus_message_get_body(call);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sv)"))) g_variant_get(body, "(&sv)", &algorithm, nullptr);
    if (!is(algorithm, "plain"))
      return g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.NotSupported", "plain only");
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")), kSessionPath));
    return reply;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bool open_session = argc > 1 && std::strcmp(argv[1], "--open-session") == 0;
  g_calls = g_async_queue_new();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "silent_provider: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, take_calls, nullptr, nullptr);
  if (!varnoke::testing::own_secrets_name(bus)) {
    std::fprintf(stderr, "silent_provider: %s is not ours\n", varnoke::testing::kSecretsName);
    return 1;
  }
  for (;;) {
    auto* call = static_cast<GDBusMessage*>(g_async_queue_pop(g_calls));
    GDBusMessage* reply = open_session ? answer_to(call) : nullptr;
    if (reply) {
      g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    g_object_unref(call);  // unanswered: the caller waits for its own time-out
  }
}
