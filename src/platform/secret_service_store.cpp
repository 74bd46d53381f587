// The credential store over the Secret Service API (libsecret). Every lookup
// uses the search call, because the simple password calls report a locked
// keyring as "no entry"; locked matches are unlocked, and a match that stays
// locked is a failure. Every call that nobody answers by hand is bounded: the
// calls of one operation share one cancellable that is cancelled once
// kOperationTimeout has passed (libsecret's blocking calls take no time-out of
// their own, and D-Bus would wait 25 s for a provider that does not answer).
// Unlocking and creating the default collection may show the user a prompt, so
// they run as steps of their own, outside libsecret, within the store's prompt
// bound; the calls after such a step get the short bound afresh.
#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "common/text_util.h"
#include "platform/cancel_after.h"
#include "platform/credential_store.h"
#include "platform/secret_prompt.h"

namespace varnoke {

namespace {

constexpr const char* kUnavailable = "credential_store_unavailable";
// All the calls of one operation together (connect and ping, search, store,
// delete), apart from the user's answer to a prompt.
constexpr std::chrono::milliseconds kOperationTimeout{5000};
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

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
struct variant_unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using service_ptr = std::unique_ptr<SecretService, gobject_unref>;
using hash_ptr = std::unique_ptr<GHashTable, hash_unref>;
using value_ptr = std::unique_ptr<SecretValue, value_unref>;
using item_list = std::unique_ptr<GList, item_list_free>;
using variant_ptr = std::unique_ptr<GVariant, variant_unref>;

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

// The daemon that the service object talks to: the owner of its bus name as
// the object last saw it, else the name itself.
std::string daemon_of(SecretService* service) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  std::string name = owner ? owner : g_dbus_proxy_get_name(proxy);
  g_free(owner);
  return name;
}

// One call to the daemon, on the service object's connection rather than
// through the object, bounded by the operation.
Result<variant_ptr> call(SecretService* service, const char* path, const char* interface, const char* method,
                         GVariant* args, const char* reply_type, const cancel_after& op, const char* what) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), daemon_of(service).c_str(), path, interface, method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kOperationTimeout.count()),
      op.cancellable(), &error);
  if (!reply) return fail(failure(error, what));
  return variant_ptr(reply);
}

// Asks the daemon whether it still answers.
Status ping(SecretService* service, const cancel_after& op) {
  auto reply = call(service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(service)), "org.freedesktop.DBus.Peer",
                    "Ping", nullptr, "()", op, "ping");
  if (!reply) return fail(reply.error());
  return {};
}

// A call of the service that may answer with a prompt (Unlock,
// CreateCollection: the reply is its result and the prompt's path, "/" for
// none). The call is bounded by the operation, the prompt by `prompt_bound`,
// and the operation's time-out starts again after the prompt. The call's
// result, or the prompt's once the user completes it; a failed call, or a
// prompt that is dismissed, fails or runs out of time, fails as `refused`.
Result<variant_ptr> call_with_prompt(SecretService* service, const char* method, GVariant* args,
                                     const char* reply_type, cancel_after& op,
                                     std::chrono::milliseconds prompt_bound, const char* refused) {
  auto reply = call(service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(service)), kServiceInterface, method, args,
                    reply_type, op, refused);
  if (!reply) return fail(reply.error());
  variant_ptr result(g_variant_get_child_value(reply->get(), 0));
  const gchar* prompt = nullptr;
  g_variant_get_child(reply->get(), 1, "&o", &prompt);
  if (std::strcmp(prompt, "/") == 0) return result;
  variant_ptr answered(run_secret_prompt(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), daemon_of(service),
                                         prompt, prompt_bound, kOperationTimeout));
  if (!answered || !g_variant_is_of_type(answered.get(), g_variant_get_type(result.get())))
    return fail(failure(nullptr, refused));
  op.restart();
  return answered;
}

// Unlocks the objects at `paths` (an "ao", taken) in a step that may prompt
// the user; a failed call or prompt fails as "locked". Whether they are
// unlocked now is for the caller to ask again.
Status unlock(SecretService* service, GVariant* paths, cancel_after& op, std::chrono::milliseconds prompt_bound) {
  auto unlocked =
      call_with_prompt(service, "Unlock", g_variant_new("(@ao)", paths), "(aoo)", op, prompt_bound, "locked");
  if (!unlocked) return fail(unlocked.error());
  return {};
}

// Every item of the entry. Secrets are loaded apart (load_secret): libsecret
// loads a search's secrets with no cancellable, so a provider that answered
// the search but not the loading would hold the call for D-Bus's 25 s.
Result<item_list> search(SecretService* service, const credential_entry& e, const cancel_after& op) {
  hash_ptr attrs = attributes_of(e);
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL);
  GList* items = secret_service_search_sync(service, credential_schema(), attrs.get(), flags,
                                            op.cancellable(), &error);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return fail(failure(error, "search"));
  }
  return item_list(items);
}

// Every item of the entry, unlocked. Locked items are
// unlocked in a step that may prompt the user; a match that stays locked fails.
Result<item_list> find(SecretService* service, const credential_entry& e, cancel_after& op,
                       std::chrono::milliseconds prompt_bound) {
  auto items = search(service, e, op);
  if (!items) return items;
  GVariantBuilder locked;
  g_variant_builder_init(&locked, G_VARIANT_TYPE("ao"));
  bool any_locked = false;
  for (GList* l = items->get(); l; l = l->next) {
    if (!secret_item_get_locked(SECRET_ITEM(l->data))) continue;
    g_variant_builder_add(&locked, "o", g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
    any_locked = true;
  }
  if (!any_locked) {
    g_variant_builder_clear(&locked);
    return items;
  }
  if (auto s = unlock(service, g_variant_builder_end(&locked), op, prompt_bound); !s) return fail(s.error());
  items = search(service, e, op);
  if (!items) return items;
  for (GList* l = items->get(); l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return fail(failure(nullptr, "locked"));
  }
  return items;
}

// Whether the collection at `path` is locked.
Result<bool> is_locked(SecretService* service, const std::string& path, const cancel_after& op) {
  auto reply = call(service, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)", op, "default collection");
  if (!reply) return fail(reply.error());
  variant_ptr value(g_variant_get_child_value(reply->get(), 0));
  variant_ptr locked(g_variant_get_variant(value.get()));
  return !g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(locked.get());
}

// The path of the default collection, unlocked. It is created when there is
// none and unlocked when it is locked, each in a step that may prompt the user.
Result<std::string> default_collection(SecretService* service, cancel_after& op,
                                       std::chrono::milliseconds prompt_bound) {
  const char* service_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(service));
  auto alias = call(service, service_path, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)", op,
                    "default collection");
  if (!alias) return fail(alias.error());
  const gchar* aliased = nullptr;
  g_variant_get(alias->get(), "(&o)", &aliased);
  std::string path = aliased;
  if (path == "/") {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Default keyring"));
    auto created = call_with_prompt(service, "CreateCollection", g_variant_new("(a{sv}s)", &properties, "default"),
                                    "(oo)", op, prompt_bound, "no default collection");
    if (!created) return fail(created.error());
    path = g_variant_get_string(created->get(), nullptr);
    if (path == "/") return fail(failure(nullptr, "no default collection"));
  }
  auto locked = is_locked(service, path, op);
  if (!locked) return fail(locked.error());
  if (!*locked) return path;
  const gchar* paths[] = {path.c_str()};
  if (auto s = unlock(service, g_variant_new_objv(paths, 1), op, prompt_bound); !s) return fail(s.error());
  locked = is_locked(service, path, op);
  if (!locked) return fail(locked.error());
  if (*locked) return fail(failure(nullptr, "locked"));
  return path;
}

class secret_service_store final : public credential_store {
 public:
  explicit secret_service_store(std::chrono::milliseconds prompt_bound) : prompt_bound_(prompt_bound) {}

  // Reaches the service: no bus, no provider on it, or a provider that has
  // gone or does not answer fail here. The service object is shared and
  // outlives its daemon, so the daemon itself is asked; an object whose daemon
  // does not answer is dropped and built once more, which finds whoever owns
  // the bus name now (a daemon started again). Both attempts share one time-out.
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
    auto items = find(service->get(), e, op, prompt_bound_);
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>();
    SecretItem* item = SECRET_ITEM(items->get()->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, op.cancellable(), &error)) return fail(failure(error, "load secret"));
    value_ptr value(secret_item_get_secret(item));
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
    auto collection = default_collection(service->get(), op, prompt_bound_);
    if (!collection) return fail(collection.error());
    hash_ptr attrs = attributes_of(e);
    value_ptr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = e.account + "." + e.service;
    GError* error = nullptr;
    // Replaces an item with the same attributes in the collection.
    const gboolean ok = secret_service_store_sync(service->get(), credential_schema(), attrs.get(),
                                                  collection->c_str(), label.c_str(), value.get(),
                                                  op.cancellable(), &error);
    if (!ok || error) return fail(failure(error, "store"));
    return {};
  }

  Result<bool> remove(const credential_entry& e) override {
    cancel_after op(kOperationTimeout);
    auto service = connect(op);
    if (!service) return fail(service.error());
    auto items = find(service->get(), e, op, prompt_bound_);
    if (!items) return fail(items.error());
    if (!*items) return false;
    for (GList* l = items->get(); l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), op.cancellable(), &error))
        return fail(failure(error, "delete"));
    }
    return true;
  }

 private:
  const std::chrono::milliseconds prompt_bound_;
};

}  // namespace

std::unique_ptr<credential_store> make_secret_service_store(std::chrono::milliseconds prompt_bound) {
  return std::make_unique<secret_service_store>(prompt_bound);
}

}  // namespace varnoke
