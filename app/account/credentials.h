// The account's secrets in the credential store: the account session (service "Kesta:
// account", user the server's base address, so a test server never meets the real
// session) and the Kindle delivery token (service "Kesta: Kindle delivery", user
// "token"). Being signed in means nothing more than a session being stored here.
//
// Every failure of the store is the sentence "The keychain is unavailable: {}" with the
// store's own description; secrets never enter a sentence, a log or a file.
// Blocking; any thread of the blocking pool. Only delivery_token takes a lock (one
// process-wide mutex around its read-or-create); the session calls take none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/credential_store.h"
#include "core/base/result.h"

namespace kesta::app {

inline constexpr std::string_view kSessionService = "Kesta: account";
inline constexpr std::string_view kDeliveryService = "Kesta: Kindle delivery";
inline constexpr std::string_view kDeliveryUser = "token";

// "The keychain is unavailable: {}"
std::string keychain_unavailable(std::string_view description);

// The store every account call uses: the system's, unless a test put another in place.
std::shared_ptr<platform::CredentialStore> credential_store();

// Puts a store in place of the system's for the life of the object (tests only).
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(std::shared_ptr<platform::CredentialStore> store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  std::shared_ptr<platform::CredentialStore> previous_;
};

// The stored session, or none when signed out.
Result<std::optional<std::string>, std::string> stored_session();
// Stores the session the server gave at sign-in, in place of any earlier one.
Result<void, std::string> store_session(std::string_view session);
// Deletes the stored session; an absent one counts as deleted.
Result<void, std::string> forget_session();

// The Kindle delivery token: 43 characters of URL-safe Base64 made from two random
// version-4 UUIDs, created and stored on first use and only read afterwards.
Result<std::string, std::string> delivery_token();

// The delivery token and the session as far as the store tells them without asking the
// user (CredentialStore::read_quietly): none when there is none yet, when it is kept in a
// locked keyring, or when the store cannot be reached. Nothing is created or unlocked.
std::optional<std::string> known_delivery_token();
std::optional<std::string> known_session();

}  // namespace kesta::app
