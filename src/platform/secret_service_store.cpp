// The credential store over the Secret Service API (libsecret). Every lookup
// uses the search call with UNLOCK and LOAD_SECRETS, because the simple
// password calls report a locked keyring as "no entry".
#include <libsecret/secret.h>

#include <memory>

#include "common/text_util.h"
#include "platform/credential_store.h"

namespace varnoke {

namespace {

constexpr const char* kUnavailable = "credential_store_unavailable";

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
    text += error->message;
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

Result<service_ptr> connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return fail(failure(error, "connect"));
  return service_ptr(service);
}

// Every item of the entry, unlocked with its secret loaded; a locked match fails.
Result<item_list> find(SecretService* service, const credential_entry& e) {
  hash_ptr attrs = attributes_of(e);
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(service, credential_schema(), attrs.get(), flags,
                                            nullptr, &error);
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
  // gone fail here. The service object is shared and outlives its daemon, so
  // the daemon itself is asked.
  Result<credential_entry> open(std::string_view service_name, std::string_view account) override {
    auto service = connect();
    if (!service) return fail(service.error());
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(service->get()), "org.freedesktop.DBus.Peer.Ping",
                                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return fail(failure(error, "ping"));
    g_variant_unref(reply);
    return credential_entry{std::string(service_name), std::string(account)};
  }

  Result<std::optional<std::string>> read(const credential_entry& e) override {
    auto service = connect();
    if (!service) return fail(service.error());
    auto items = find(service->get(), e);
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
    auto service = connect();
    if (!service) return fail(service.error());
    hash_ptr attrs = attributes_of(e);
    value_ptr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = e.account + "." + e.service;
    GError* error = nullptr;
    // Replaces an item with the same attributes in the default collection.
    const gboolean ok = secret_service_store_sync(service->get(), credential_schema(), attrs.get(),
                                                  SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                  value.get(), nullptr, &error);
    if (!ok || error) return fail(failure(error, "store"));
    return {};
  }

  Result<bool> remove(const credential_entry& e) override {
    auto service = connect();
    if (!service) return fail(service.error());
    auto items = find(service->get(), e);
    if (!items) return fail(items.error());
    if (!*items) return false;
    for (GList* l = items->get(); l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error))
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
