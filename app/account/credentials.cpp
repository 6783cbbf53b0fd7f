/*
 * Reads, writes and deletes the account's secrets through one shared credential store, which is
 * made on first use and can be swapped for a while by ScopedCredentialStore. The session is filed
 * under the server's base address, so a changed base finds a different entry or none. Lookups come
 * in two kinds: read may make the keyring prompt, read_quietly does not. Store failures are turned
 * into sentences by keyring_sentence, except where a locked keyring is an answer of its own or a
 * quiet look at the session simply gives none.
 */
#include "app/account/credentials.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include "app/account/server_client.h"
#include "core/crypto/base64.h"
#include "core/crypto/random.h"

namespace kesta::app {
namespace {

// Guards the pointer in current_store, not the store's own work: callers copy the pointer under it
// and then read or write without it.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out the pointer itself, so touch it only while holding store_mutex. It is null until the
// first credential_store call or a swap.
std::shared_ptr<platform::CredentialStore>& current_store() {
  static std::shared_ptr<platform::CredentialStore> store;
  return store;
}

// Held for the whole of one read-or-create, so two first deliveries store one token.
// A failure never leaves it held: every way out is a return, and nothing here throws
// but an allocation failure, which ends the program anyway.
std::mutex token_mutex;

}  // namespace

std::string keyring_sentence(const platform::StoreFailure& failure) {
  std::fprintf(stderr, "keyring: %s\n", failure.description.c_str());
  std::fflush(stderr);
  switch (failure.kind) {
    case platform::StoreFailure::Kind::unavailable:
      return std::string(kKeyringMissingSentence);
    case platform::StoreFailure::Kind::locked:
      return std::string(kKeyringLockedSentence);
    case platform::StoreFailure::Kind::failed:
      // The general sentence stands after the switch, so the function returns one for a value
      // outside the cases too.
      break;
  }
  return std::string(kKeyringFailedSentence);
}

std::shared_ptr<platform::CredentialStore> credential_store() {
  std::lock_guard lock(store_mutex());
  if (!current_store()) current_store() = platform::system_credential_store();
  // The caller gets its own share, so a store swapped out meanwhile lives on until that caller is
  // done.
  return current_store();
}

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<platform::CredentialStore> store) {
  std::lock_guard lock(store_mutex());
  // previous_ may be null when no store was made yet; putting null back lets the next
  // credential_store call make the system's. Nested objects must end in reverse order, or an
  // earlier store comes back too soon.
  previous_ = std::exchange(current_store(), std::move(store));
}

ScopedCredentialStore::~ScopedCredentialStore() {
  std::lock_guard lock(store_mutex());
  current_store() = std::move(previous_);
}

Result<SessionLook, std::string> look_up_session(bool may_ask) {
  std::shared_ptr<platform::CredentialStore> store = credential_store();
  if (may_ask) {
    auto read = store->read(kSessionService, api_base());
    if (!read.ok()) {
      // A keyring that stays locked is a state to show, not a failure, so it skips
      // keyring_sentence and its line on standard error.
      if (read.error().kind == platform::StoreFailure::Kind::locked) return SessionLook{SessionLook::State::locked, {}};
      return fail(keyring_sentence(read.error()));
    }
    if (!read.value()) return SessionLook{};
    return SessionLook{SessionLook::State::found, std::move(*read.value())};
  }
  auto look = store->read_quietly(kSessionService, api_base());
  if (!look.ok()) return fail(keyring_sentence(look.error()));
  switch (look.value().state) {
    case platform::QuietRead::State::found:
      return SessionLook{SessionLook::State::found, std::move(look.value().secret)};
    case platform::QuietRead::State::locked:
      return SessionLook{SessionLook::State::locked, {}};
    case platform::QuietRead::State::absent:
      break;
  }
  return SessionLook{};
}

Result<std::optional<std::string>, std::string> stored_session() {
  auto read = credential_store()->read(kSessionService, api_base());
  if (!read.ok()) return fail(keyring_sentence(read.error()));
  return std::move(read).value();
}

Result<void, std::string> store_session(std::string_view session) {
  auto written = credential_store()->write(kSessionService, api_base(), session);
  if (!written.ok()) return fail(keyring_sentence(written.error()));
  return {};
}

Result<void, std::string> forget_session() {
  auto removed = credential_store()->remove(kSessionService, api_base());
  if (!removed.ok()) return fail(keyring_sentence(removed.error()));
  return {};
}

namespace {

Result<std::optional<std::string>, std::string> quietly(std::string_view service, std::string_view user) {
  auto read = credential_store()->read_quietly(service, user);
  if (!read.ok()) return fail(keyring_sentence(read.error()));
  // Absent and locked both become none here; a caller that must tell them apart needs
  // look_up_session.
  if (read.value().state != platform::QuietRead::State::found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(read.value().secret));
}

}  // namespace

Result<std::optional<std::string>, std::string> known_delivery_token() {
  return quietly(kDeliveryService, kDeliveryUser);
}

std::optional<std::string> known_session() {
  auto look = credential_store()->read_quietly(kSessionService, api_base());
  // A failing store counts as no session and, unlike in quietly, leaves no line on standard error.
  if (!look.ok() || look.value().state != platform::QuietRead::State::found) return std::nullopt;
  return std::move(look.value().secret);
}

Result<std::string, std::string> delivery_token() {
  std::lock_guard lock(token_mutex);
  // One store is held for both the read and the write, so a swap in between cannot split them.
  std::shared_ptr<platform::CredentialStore> store = credential_store();
  auto read = store->read(kDeliveryService, kDeliveryUser);
  if (!read.ok()) return fail(keyring_sentence(read.error()));
  if (read.value()) return std::move(*read.value());

  // Each UUID fills 16 of the 32 bytes. Its version and variant fix 6 bits, so 2 × 122 = 244 bits
  // are random. The 256 bits make 43 Base64 characters, as 256 / 6 rounds up to 43.
  std::array<std::uint8_t, 32> bytes{};
  auto first = new_uuid_v4_bytes();
  auto second = new_uuid_v4_bytes();
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(second.begin(), second.end(), bytes.begin() + 16);
  std::string token = base64url_encode_unpadded(bytes);
  // The token is handed out only once it is stored; otherwise the next call would make another and
  // the service would see a new device.
  auto written = store->write(kDeliveryService, kDeliveryUser, token);
  if (!written.ok()) return fail(keyring_sentence(written.error()));
  return token;
}

}  // namespace kesta::app
