// The credential store on the Secret Service (libsecret). Entries are kept in the
// default collection under our own schema, with the service and the user as attributes,
// so the same service and user always find the same item.
//
// Every call first reaches the session bus and the service itself, so that a session
// without either fails as `unavailable` whatever the call. Failures are told apart by
// their error domain and code, never by their words (which are the system's, in the
// desktop's language).
//
// A read searches without unlocking, takes the secret of an item whose collection is
// open, and otherwise asks the service to unlock one item: one prompt at most, whose
// refusal leaves the item locked and the call failing as `locked`. A store into the
// default collection may also ask: to unlock it, or to create it when the login has none
// ("Choose password for new keyring"). read_quietly never asks: a search that neither
// unlocks nor creates, and the secret of an item only where its collection is already open.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/platform/credential_store.h"
#include "app/platform/session_environment.h"

namespace kesta::platform {
namespace {

const SecretSchema* kesta_schema() {
  static const SecretSchema schema = {"app.kesta.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, Unref>;

// Owns a list of SecretItem and the items in it.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  ItemList& operator=(ItemList&&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& user)
      : table(secret_attributes_build(kesta_schema(), "service", service.c_str(), "user", user.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

// The D-Bus errors that mean nobody provides the Secret Service in this session: the
// name is unknown or has no owner, its activation failed, or the bus itself is gone.
bool means_no_service(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// Takes the error.
StoreFailure failure_of(GError* error, StoreFailure::Kind otherwise = StoreFailure::Kind::failed) {
  StoreFailure failure;
  failure.kind = otherwise;
  if (error == nullptr) {
    failure.description = "unknown failure";
    return failure;
  }
  if (means_no_service(error)) {
    failure.kind = StoreFailure::Kind::unavailable;
  } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    failure.kind = StoreFailure::Kind::locked;
  }
  failure.description = error->message != nullptr ? error->message : "unknown failure";
  g_error_free(error);
  return failure;
}

// The session bus and the Secret Service on it, with a session open for carrying secrets
// (opening one asks the user nothing). No bus (no session bus, or one that cannot be
// reached) is a store that is not there. The bus is asked for only where the session has
// one (session_environment.h): without one GIO would start a bus itself (dbus-launch on the
// X display), a daemon left running after the program, started while GIO holds the lock
// that every bus lookup waits for, the web view's own on the window's thread too, so a
// start that hangs keeps the window from ever being drawn.
Result<Service, StoreFailure> open_service() {
  if (!session_bus_known()) return fail(StoreFailure{StoreFailure::Kind::unavailable, "no session bus"});
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(failure_of(error, StoreFailure::Kind::unavailable));
  g_object_unref(bus);
  Service secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (error != nullptr) return fail(failure_of(error));
  if (!secrets) return fail(StoreFailure{StoreFailure::Kind::unavailable, "no Secret Service"});
  return secrets;
}

// The items of this service and user, in open and locked collections alike; nothing is
// unlocked.
Result<ItemList, StoreFailure> search(SecretService* secrets, const std::string& service, const std::string& user) {
  Attributes attributes(service, user);
  GError* error = nullptr;
  ItemList found;
  found.items =
      secret_service_search_sync(secrets, kesta_schema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) return fail(failure_of(error));
  return found;
}

// The secret of an item whose collection is open: none when it holds no text.
Result<std::optional<std::string>, StoreFailure> secret_of(SecretItem* item) {
  GError* error = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &error)) return fail(failure_of(error));
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return std::optional<std::string>();
  std::optional<std::string> text;
  if (const gchar* chars = secret_value_get_text(value)) text = std::string(chars);
  secret_value_unref(value);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, StoreFailure> read(std::string_view service, std::string_view user) override {
    Service secrets = TRY(open_service());
    ItemList found = TRY(search(secrets.get(), std::string(service), std::string(user)));
    SecretItem* locked = nullptr;
    std::optional<StoreFailure> failure;
    for (GList* at = found.items; at != nullptr; at = at->next) {
      SecretItem* item = SECRET_ITEM(at->data);
      if (secret_item_get_locked(item)) {
        if (locked == nullptr) locked = item;
        continue;
      }
      auto secret = secret_of(item);
      if (!secret.ok()) {
        failure = std::move(secret).error();
        continue;
      }
      if (secret.value()) return secret;
    }
    if (locked == nullptr) {
      if (failure) return fail(std::move(*failure));
      return std::optional<std::string>();
    }
    // One item only, so one prompt: its collection opens with it.
    GList one = {locked, nullptr, nullptr};
    GList* unlocked = nullptr;
    GError* error = nullptr;
    gint count = secret_service_unlock_sync(secrets.get(), &one, nullptr, &unlocked, &error);
    g_list_free_full(unlocked, g_object_unref);
    if (error != nullptr) return fail(failure_of(error));
    if (count <= 0) return fail(StoreFailure{StoreFailure::Kind::locked, "the keyring was left locked"});
    return secret_of(locked);
  }

  Result<void, StoreFailure> write(std::string_view service, std::string_view user, std::string_view secret) override {
    Service secrets = TRY(open_service());
    std::string s(service), u(user), value(secret);
    std::string label = s + " (" + u + ")";
    Attributes attributes(s, u);
    SecretValue* carried = secret_value_new(value.c_str(), -1, "text/plain");
    std::fill(value.begin(), value.end(), '\0');
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(secrets.get(), kesta_schema(), attributes.table,
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), carried, nullptr, &error);
    secret_value_unref(carried);
    if (error != nullptr) return fail(failure_of(error));
    if (!stored) return fail(StoreFailure{StoreFailure::Kind::failed, "the secret was not stored"});
    return {};
  }

  Result<QuietRead, StoreFailure> read_quietly(std::string_view service, std::string_view user) override {
    Service secrets = TRY(open_service());
    ItemList found = TRY(search(secrets.get(), std::string(service), std::string(user)));
    QuietRead answer;
    std::optional<StoreFailure> failure;
    for (GList* at = found.items; at != nullptr; at = at->next) {
      SecretItem* item = SECRET_ITEM(at->data);
      if (secret_item_get_locked(item)) {
        answer.state = QuietRead::State::locked;
        continue;
      }
      // The item's collection is open: its secret is handed over without a prompt.
      auto secret = secret_of(item);
      if (!secret.ok()) {
        failure = std::move(secret).error();
        continue;
      }
      if (secret.value()) return QuietRead{QuietRead::State::found, std::move(*secret.value())};
    }
    if (answer.state == QuietRead::State::absent && failure) return fail(std::move(*failure));
    return answer;
  }

  Result<bool, StoreFailure> remove(std::string_view service, std::string_view user) override {
    Service secrets = TRY(open_service());
    Attributes attributes{std::string(service), std::string(user)};
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(secrets.get(), kesta_schema(), attributes.table, nullptr, &error);
    if (error != nullptr) return fail(failure_of(error));
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace kesta::platform
