// The account's secrets in the credential store: the account session (service "Kesta:
// account", user the server's base address, so a test server never meets the real
// session) and the Kindle delivery token (service "Kesta: Kindle delivery", user
// "token"). Being signed in means nothing more than a session being stored here.
//
// A failure of the store becomes one sentence of the program's own, chosen by its kind
// (keyring_sentence), and the store's own description goes to standard error only;
// secrets never enter a sentence, a log or a file.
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

inline constexpr std::string_view kKeyringMissingSentence =
    "Your desktop's keyring (Secret Service) is not running, and Kesta keeps its passwords there. Start GNOME "
    "Keyring or KWallet, or install one of them, then try again.";
inline constexpr std::string_view kKeyringLockedSentence =
    "Your keyring is still locked. Unlock it when your desktop asks, then try again.";
inline constexpr std::string_view kKeyringFailedSentence =
    "Your desktop's keyring did not answer as expected. Try again, or log out of the desktop and back in.";

// The sentence the user sees for a failure of the store; the store's description is
// written to standard error ("keyring: {}").
std::string keyring_sentence(const platform::StoreFailure& failure);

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

// The stored session as far as the keyring tells it. `locked`: a session is kept but
// lies in a locked keyring, and was not read.
struct SessionLook {
  enum class State { signed_out, locked, found };
  State state = State::signed_out;
  std::string session;  // found only
};
// Without a prompt unless `may_ask`: then a session in a locked keyring is asked for once,
// and a refused prompt answers `locked` as a quiet look does. Nothing is changed either way.
Result<SessionLook, std::string> look_up_session(bool may_ask);

// The stored session, or none when signed out, for a step the user took: a locked
// keyring is asked to open once, and a refusal fails with kKeyringLockedSentence.
Result<std::optional<std::string>, std::string> stored_session();
// Stores the session the server gave at sign-in, in place of any earlier one.
Result<void, std::string> store_session(std::string_view session);
// Deletes the stored session; an absent one counts as deleted.
Result<void, std::string> forget_session();

// The Kindle delivery token: 43 characters of URL-safe Base64 made from two random
// version-4 UUIDs, created and stored on first use and only read afterwards.
Result<std::string, std::string> delivery_token();

// The delivery token and the session as far as the store tells them without asking the
// user (CredentialStore::read_quietly): none when there is none yet or when it is kept in
// a locked keyring. Nothing is created or unlocked. The token's look fails with the
// store's sentence when the store cannot be used; the session's answers none then.
Result<std::optional<std::string>, std::string> known_delivery_token();
std::optional<std::string> known_session();

}  // namespace kesta::app
