// The credential store on the Secret Service (libsecret). Entries are kept in the
// default collection under our own schema, with the service and the user as attributes,
// so the same service and user always find the same item.
//
// libsecret's simple calls ask the desktop whatever the Secret Service needs: a lookup
// unlocks the collection holding the item, a store into the default collection creates
// it when the login has none ("Choose password for new keyring"). read_quietly talks to
// the service itself instead: a search that neither unlocks nor creates, and the secret
// of an item only where its collection is already open.
#include <libsecret/secret.h>

#include "app/platform/credential_store.h"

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

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(kesta_schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return fail(take_message(error));
    }
    if (secret == nullptr) return std::optional<std::string>();
    std::string text(secret);
    secret_password_free(secret);  // wipes the copy libsecret held
    return std::optional<std::string>(std::move(text));
  }

  Result<void, std::string> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::string s(service), u(user), value(secret);
    std::string label = s + " (" + u + ")";
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(kesta_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    std::fill(value.begin(), value.end(), '\0');
    if (error != nullptr) return fail(take_message(error));
    if (!stored) return fail(std::string("the secret was not stored"));
    return {};
  }

  Result<QuietRead, std::string> read_quietly(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* error = nullptr;
    // The session only carries secrets over the bus; opening one asks the user nothing.
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error != nullptr) {
      if (secrets != nullptr) g_object_unref(secrets);
      return fail(take_message(error));
    }
    GHashTable* attributes = secret_attributes_build(kesta_schema(), "service", s.c_str(), "user", u.c_str(), nullptr);
    // No SECRET_SEARCH_UNLOCK: items of locked collections are found, and stay locked.
    GList* items = secret_service_search_sync(secrets, kesta_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return fail(take_message(error));
    }
    QuietRead answer;
    std::string failure;
    for (GList* at = items; at != nullptr && answer.state != QuietRead::State::found; at = at->next) {
      SecretItem* item = SECRET_ITEM(at->data);
      if (secret_item_get_locked(item)) {
        answer.state = QuietRead::State::locked;
        continue;
      }
      // The item's collection is open: its secret is handed over without a prompt.
      if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        failure = take_message(error);
        error = nullptr;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) continue;
      if (const gchar* text = secret_value_get_text(value)) {
        answer.state = QuietRead::State::found;
        answer.secret = text;
      }
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    if (answer.state == QuietRead::State::absent && !failure.empty()) return fail(std::move(failure));
    return answer;
  }

  Result<bool, std::string> remove(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(kesta_schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (error != nullptr) return fail(take_message(error));
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace kesta::platform
