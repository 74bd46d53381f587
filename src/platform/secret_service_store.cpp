// The credential store over the Secret Service API (libsecret). Every lookup
// uses the search call with UNLOCK and LOAD_SECRETS, because the simple
// password calls report a locked keyring as "no entry". Every operation is
// bounded: its calls share one cancellable that is cancelled once
// kOperationTimeout has passed (libsecret's blocking calls take no time-out
// of their own, and D-Bus would wait 25 s for a provider that does not answer).
#include <libsecret/secret.h>

#include <chrono>
#include <memory>

#include "common/text_util.h"
#include "platform/cancel_after.h"
#include "platform/credential_store.h"

namespace varnoke {

namespace {

constexpr const char* kUnavailable = "credential_store_unavailable";
// All the calls of one operation together (connect and ping, search, store, delete).
constexpr std::chrono::milliseconds kOperationTimeout{5000};

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.varnoke.research.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct gobject_unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct hash_unref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct value_unref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct item_list_free {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using service_ptr = std::unique_ptr<SecretService, gobject_unref>;
using hash_ptr = std::unique_ptr<GHashTable, hash_unref>;
using value_ptr = std::unique_ptr<SecretValue, value_unref>;
using item_list = std::unique_ptr<GList, item_list_free>;

// The store's own message says why (no bus, no provider, locked); it never holds a secret.
std::string failure(GError* error, const char* what) {
  std::string text = std::string(kUnavailable) + ": " + what;
  if (error) {
    text += ": ";
    text += g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "no answer in time" : error->message;
    g_error_free(error);
  }
  return text;
}

hash_ptr attributes_of(const credential_entry& e) {
  hash_ptr attrs(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
  g_hash_table_insert(attrs.get(), const_cast<char*>("account"), const_cast<char*>(e.account.c_str()));
  return attrs;
}

// The shared service object, with a session open.
Result<service_ptr> connect(const cancel_after& op) {
  if (!op.armed()) return fail(failure(nullptr, "no thread to bound the call"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, op.cancellable(), &error);
  if (!service) return fail(failure(error, "connect"));
  return service_ptr(service);
}

// Asks the daemon that the service object talks to (the owner of its bus name
// as the object last saw it, else the name itself) whether it still answers,
// on the object's connection rather than through the object.
Status ping(SecretService* service, const cancel_after& op) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), owner ? owner : g_dbus_proxy_get_name(proxy),
      g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kOperationTimeout.count()), op.cancellable(), &error);
  g_free(owner);
  if (!reply) return fail(failure(error, "ping"));
  g_variant_unref(reply);
  return {};
}

// Every item of the entry, unlocked with its secret loaded; a locked match fails.
Result<item_list> find(SecretService* service, const credential_entry& e, const cancel_after& op) {
  hash_ptr attrs = attributes_of(e);
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(service, credential_schema(), attrs.get(), flags,
                                            op.cancellable(), &error);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return fail(failure(error, "search"));
  }
  item_list list(items);
  for (GList* l = items; l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return fail(failure(nullptr, "locked"));
  }
  return list;
}

class secret_service_store final : public credential_store {
 public:
  // Reaches the service: no bus, no provider on it, or a provider that has
  // gone or does not answer fail here. The service object is shared and
  // outlives its daemon, so the daemon itself is asked; an object whose daemon
  // does not answer is dropped and built once more, which finds whoever owns
  // the bus name now (a daemon started again).
  Result<credential_entry> open(std::string_view service_name, std::string_view account) override {
    cancel_after op(kOperationTimeout);
    for (int attempt = 0;; ++attempt) {
      auto service = connect(op);
      if (!service) return fail(service.error());
      auto answered = ping(service->get(), op);
      if (answered) break;
      secret_service_disconnect();
      if (attempt == 1) return fail(answered.error());
    }
    return credential_entry{std::string(service_name), std::string(account)};
  }

  Result<std::optional<std::string>> read(const credential_entry& e) override {
    cancel_after op(kOperationTimeout);
    auto service = connect(op);
    if (!service) return fail(service.error());
    auto items = find(service->get(), e, op);
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>();
    value_ptr value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
    if (!value) return fail(failure(nullptr, "secret not loaded"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes, length);
    if (!is_valid_utf8(text)) return fail(failure(nullptr, "secret is not UTF-8 text"));
    return std::optional<std::string>(std::move(text));
  }

  Status write(const credential_entry& e, std::string_view secret) override {
    cancel_after op(kOperationTimeout);
    auto service = connect(op);
    if (!service) return fail(service.error());
    hash_ptr attrs = attributes_of(e);
    value_ptr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = e.account + "." + e.service;
    GError* error = nullptr;
    // Replaces an item with the same attributes in the default collection.
    const gboolean ok = secret_service_store_sync(service->get(), credential_schema(), attrs.get(),
                                                  SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                  value.get(), op.cancellable(), &error);
    if (!ok || error) return fail(failure(error, "store"));
    return {};
  }

  Result<bool> remove(const credential_entry& e) override {
    cancel_after op(kOperationTimeout);
    auto service = connect(op);
    if (!service) return fail(service.error());
    auto items = find(service->get(), e, op);
    if (!items) return fail(items.error());
    if (!*items) return false;
    for (GList* l = items->get(); l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), op.cancellable(), &error))
        return fail(failure(error, "delete"));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<credential_store> make_secret_service_store() {
  return std::make_unique<secret_service_store>();
}

}  // namespace varnoke
