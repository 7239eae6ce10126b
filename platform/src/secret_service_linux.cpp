// The Secret Service through libsecret, with a service object per call. The object is
// a subclass that refuses every prompt, so a locked keyring or one that wants the
// user's confirmation is a refusal instead of a dialog.
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/platform/secret_service.hpp"

namespace orvane::platform::secret_service {
namespace {

struct RefusingService {
  SecretService parent;
};
struct RefusingServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(RefusingService, refusing_service, SECRET_TYPE_SERVICE)

constexpr const char* prompt_refused = "the keyring asked for the user's confirmation";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, prompt_refused);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&refuse_prompt_async), G_IO_ERROR,
                          G_IO_ERROR_PERMISSION_DENIED, "%s", prompt_refused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void refusing_service_init(RefusingService*) {}

void refusing_service_class_init(RefusingServiceClass* klass) {
  SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_sync = &refuse_prompt_sync;
  service->prompt_async = &refuse_prompt_async;
  service->prompt_finish = &refuse_prompt_finish;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

SecretError error_of(GError* raw) {
  const OwnedError error(raw);
  if (!error) return {SecretFault::Unavailable, "no answer"};
  std::string detail = error->message != nullptr ? error->message : "";
  const bool denied =
      (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
      detail.find("org.freedesktop.Secret.Error.IsLocked") != std::string::npos;
  return {denied ? SecretFault::Denied : SecretFault::Unavailable, std::move(detail)};
}

// The schema libsecret wants, built from the reference (the strings outlive it).
struct Schema {
  explicit Schema(const SecretRef& ref) : name(ref.schema), attribute(ref.attribute), value(ref.value) {
    schema.name = name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0].name = attribute.c_str();
    schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  }
  GHashTable* attributes() const {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(attribute.c_str()), g_strdup(value.c_str()));
    return table;
  }

  std::string name;
  std::string attribute;
  std::string value;
  SecretSchema schema{};
};

struct Attributes {
  explicit Attributes(const Schema& schema) : table(schema.attributes()) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

// Cancels every step of one call (libsecret makes several D-Bus calls, some with their
// own default timeouts) when its limit passes first.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), timer_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        }) {}
  ~CallLimit() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    timer_.join();
    g_object_unref(cancellable_);
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread timer_;  // last: it uses the members above
};

// A main context of this call's own, the thread's default while the call runs and run
// dry at its end: the D-Bus objects libsecret makes queue their clean-up on the default
// context, and on one that nothing runs (a command line's) each call would leave its
// bus connection held for good, a closed one too once that bus went away.
class CallContext {
 public:
  CallContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~CallContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

 private:
  GMainContext* context_;
};

// A service object of this call's own, with a session for secrets: libsecret's shared
// one is of its own class, which would run prompts.
std::expected<Owned<SecretService>, SecretError> open_service(const CallLimit& limit) {
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(refusing_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    limit.get(), &error);
  if (service == nullptr) return std::unexpected(error_of(error));
  return Owned<SecretService>(service);
}

// Every item so named, locked ones included; secrets loaded for the unlocked ones.
std::expected<std::vector<Owned<SecretItem>>, SecretError> search(SecretService* service, const Schema& schema,
                                                                   SecretSearchFlags flags, const CallLimit& limit) {
  const Attributes attributes(schema);
  GError* error = nullptr;
  GList* found = secret_service_search_sync(service, &schema.schema, attributes.table,
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), limit.get(),
                                            &error);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return std::unexpected(error_of(error));
  }
  std::vector<Owned<SecretItem>> items;
  for (GList* at = found; at != nullptr; at = at->next) items.emplace_back(SECRET_ITEM(at->data));
  g_list_free(found);
  return items;
}

class LibsecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretError> lookup(const SecretRef& ref,
                                                                std::chrono::milliseconds limit) override {
    const CallContext context;
    const CallLimit call(limit);
    auto service = open_service(call);
    if (!service) return std::unexpected(std::move(service.error()));
    const Schema schema(ref);
    auto items = search(service->get(), schema, SECRET_SEARCH_LOAD_SECRETS, call);
    if (!items) return std::unexpected(std::move(items.error()));
    bool locked = false;
    for (const auto& item : *items) {
      if (secret_item_get_locked(item.get())) {
        locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item.get());
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::optional<std::string> text;
      if (bytes != nullptr && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        text.emplace(bytes, length);
      secret_value_unref(value);
      if (!text) return std::unexpected(SecretError{SecretFault::Corrupt, "the stored secret is not UTF-8 text"});
      return text;
    }
    if (locked) return std::unexpected(SecretError{SecretFault::Denied, "the keyring is locked"});
    return std::optional<std::string>();
  }

  std::expected<void, SecretError> store(const SecretRef& ref, std::string_view label,
                                         std::string_view secret) override {
    const CallContext context;
    const CallLimit call(call_limit);
    auto service = open_service(call);
    if (!service) return std::unexpected(std::move(service.error()));
    GError* error = nullptr;
    SecretCollection* raw = secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, call.get(), &error);
    if (error != nullptr) return std::unexpected(error_of(error));
    // Without a default keyring the service would ask the user to create one.
    if (raw == nullptr) return std::unexpected(SecretError{SecretFault::Denied, "there is no default keyring"});
    const Owned<SecretCollection> collection(raw);
    if (secret_collection_get_locked(collection.get()))
      return std::unexpected(SecretError{SecretFault::Denied, "the keyring is locked"});

    const Schema schema(ref);
    const Attributes attributes(schema);
    const std::string name(label);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const gboolean stored = secret_service_store_sync(service->get(), &schema.schema, attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, name.c_str(), value, call.get(), &error);
    secret_value_unref(value);
    if (!stored) return std::unexpected(error_of(error));
    return {};
  }

  std::expected<void, SecretError> clear(const SecretRef& ref) override {
    const CallContext context;
    const CallLimit call(call_limit);
    auto service = open_service(call);
    if (!service) return std::unexpected(std::move(service.error()));
    const Schema schema(ref);
    auto items = search(service->get(), schema, SECRET_SEARCH_NONE, call);
    if (!items) return std::unexpected(std::move(items.error()));
    for (const auto& item : *items) {
      if (secret_item_get_locked(item.get()))
        return std::unexpected(SecretError{SecretFault::Denied, "the keyring is locked"});
    }
    for (const auto& item : *items) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(item.get(), call.get(), &error)) return std::unexpected(error_of(error));
    }
    return {};
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace orvane::platform::secret_service
