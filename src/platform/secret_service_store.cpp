// The credential store over the Secret Service API (libsecret). Every lookup
// uses the search call, because the simple password calls report a locked
// keyring as "no entry"; locked matches are unlocked, and a match that stays
// locked is a failure. Every call that nobody answers by hand is bounded: the
// calls of one operation share one cancellable that is cancelled once
// kOperationTimeout has passed (libsecret's blocking calls take no time-out of
// their own, and D-Bus would wait 25 s for a provider that does not answer).
// Every call that may answer with a prompt for the user (unlocking, creating
// the default collection, creating an item, deleting one) is made here rather
// than by libsecret, which would run the prompt under the short bound and then
// wait for the answer to its Dismiss: the prompt runs as a step of its own
// within the store's prompt bound, and the calls after it get the short bound
// afresh.

// Encoding a secret for the service object's session is part of libsecret's
// API that may still change.
#define SECRET_API_SUBJECT_TO_CHANGE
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
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";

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

// A call that may answer with a prompt: the last member of its reply is the
// prompt's path ("/" for none), the member before it, when there is one, the
// call's result.
struct prompting_call {
  const char* path;
  const char* interface;
  const char* method;
  GVariant* args;
  const char* reply_type;
  const char* refused;  // what a failed call or prompt fails as
};

// Makes `c` within the operation's bound and runs its prompt, if any, within
// `prompt_bound`; the operation's time-out starts again after the prompt. The
// call's result (null for a call that has none), or the prompt's once the
// user completes it; a failed call, or a prompt that is dismissed, fails or
// runs out of time, fails as `c.refused`.
Result<variant_ptr> call_with_prompt(SecretService* service, const prompting_call& c, cancel_after& op,
                                     std::chrono::milliseconds prompt_bound) {
  auto reply = call(service, c.path, c.interface, c.method, c.args, c.reply_type, op, c.refused);
  if (!reply) return fail(reply.error());
  const gsize members = g_variant_n_children(reply->get());
  variant_ptr result(members > 1 ? g_variant_get_child_value(reply->get(), 0) : nullptr);
  const gchar* prompt = nullptr;
  g_variant_get_child(reply->get(), members - 1, "&o", &prompt);
  if (std::strcmp(prompt, "/") == 0) return result;
  variant_ptr answered(run_secret_prompt(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), daemon_of(service),
                                         prompt, prompt_bound, kOperationTimeout));
  if (!answered || (result && !g_variant_is_of_type(answered.get(), g_variant_get_type(result.get()))))
    return fail(failure(nullptr, c.refused));
  op.restart();
  return answered;
}

// Unlocks the objects at `paths` (an "ao", taken) in a step that may prompt
// the user; a failed call or prompt fails as "locked". Whether they are
// unlocked now is for the caller to ask again.
Status unlock(SecretService* service, GVariant* paths, cancel_after& op, std::chrono::milliseconds prompt_bound) {
  const char* service_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(service));
  auto unlocked = call_with_prompt(
      service, {service_path, kServiceInterface, "Unlock", g_variant_new("(@ao)", paths), "(aoo)", "locked"}, op,
      prompt_bound);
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
    auto created = call_with_prompt(service,
                                    {service_path, kServiceInterface, "CreateCollection",
                                     g_variant_new("(a{sv}s)", &properties, "default"), "(oo)", "no default collection"},
                                    op, prompt_bound);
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

// The properties of the entry's item as libsecret writes them: the label, and
// the attributes with the schema's name under "xdg:schema", which a search by
// the schema asks for.
GVariant* item_properties(const credential_entry& e) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", e.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", e.account.c_str());
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", credential_schema()->name);
  const std::string label = e.account + "." + e.service;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        g_variant_builder_end(&attributes));
  return g_variant_builder_end(&properties);
}

// The secret as the service object's session carries it to the daemon
// (encrypted, where the session is).
Result<variant_ptr> encoded_secret(SecretService* service, std::string_view secret) {
  if (!secret_service_get_session_dbus_path(service)) return fail(failure(nullptr, "store: no session"));
  value_ptr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GVariant* encoded = secret_service_encode_dbus_secret(service, value.get());
  if (!encoded) return fail(failure(nullptr, "store: secret not encoded"));
  return variant_ptr(g_variant_ref_sink(encoded));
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
    auto encoded = encoded_secret(service->get(), secret);
    if (!encoded) return fail(encoded.error());
    // Replaces an item with the same attributes in the collection. A
    // collection that locked again since it was unlocked may answer with a prompt.
    auto created = call_with_prompt(service->get(),
                                    {collection->c_str(), kCollectionInterface, "CreateItem",
                                     g_variant_new("(@a{sv}@(oayays)b)", item_properties(e), encoded->get(), TRUE),
                                     "(oo)", "store"},
                                    op, prompt_bound_);
    if (!created) return fail(created.error());
    if (std::strcmp(g_variant_get_string(created->get(), nullptr), "/") == 0) return fail(failure(nullptr, "store"));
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
      auto deleted = call_with_prompt(
          service->get(),
          {g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)), kItemInterface, "Delete", nullptr, "(o)", "delete"},
          op, prompt_bound_);
      if (!deleted) return fail(deleted.error());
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
