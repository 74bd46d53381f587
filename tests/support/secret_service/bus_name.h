// Shared by the Secret Service stand-ins of this folder: taking the service's
// bus name on the session bus. Header-only.
#pragma once

#include <gio/gio.h>

namespace varnoke::testing {

inline constexpr const char* kSecretsName = "org.freedesktop.secrets";

// Takes kSecretsName on `bus` without queueing for it; false when another
// connection owns it.
inline bool own_secrets_name(GDBusConnection* bus) {
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", kSecretsName, kDoNotQueue),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
  }
  return result == kPrimaryOwner;
}

}  // namespace varnoke::testing
