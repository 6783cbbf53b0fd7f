#include "app/account/credentials.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "app/account/server_client.h"
#include "core/crypto/base64.h"
#include "core/crypto/random.h"

namespace kesta::app {
namespace {

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<platform::CredentialStore>& current_store() {
  static std::shared_ptr<platform::CredentialStore> store;
  return store;
}

// Held for the whole of one read-or-create, so two first deliveries store one token.
// A failure never leaves it held: every way out is a return, and nothing here throws
// but an allocation failure, which ends the program anyway.
std::mutex token_mutex;

}  // namespace

std::string keychain_unavailable(std::string_view description) {
  return "The keychain is unavailable: " + std::string(description);
}

std::shared_ptr<platform::CredentialStore> credential_store() {
  std::lock_guard lock(store_mutex());
  if (!current_store()) current_store() = platform::system_credential_store();
  return current_store();
}

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<platform::CredentialStore> store) {
  std::lock_guard lock(store_mutex());
  previous_ = std::exchange(current_store(), std::move(store));
}

ScopedCredentialStore::~ScopedCredentialStore() {
  std::lock_guard lock(store_mutex());
  current_store() = std::move(previous_);
}

Result<std::optional<std::string>, std::string> stored_session() {
  auto read = credential_store()->read(kSessionService, api_base());
  if (!read.ok()) return fail(keychain_unavailable(read.error()));
  return std::move(read).value();
}

Result<void, std::string> store_session(std::string_view session) {
  auto written = credential_store()->write(kSessionService, api_base(), session);
  if (!written.ok()) return fail(keychain_unavailable(written.error()));
  return {};
}

Result<void, std::string> forget_session() {
  auto removed = credential_store()->remove(kSessionService, api_base());
  if (!removed.ok()) return fail(keychain_unavailable(removed.error()));
  return {};
}

namespace {

std::optional<std::string> quietly(std::string_view service, std::string_view user) {
  auto read = credential_store()->read_quietly(service, user);
  if (!read.ok() || read.value().state != platform::QuietRead::State::found) return std::nullopt;
  return std::move(read.value().secret);
}

}  // namespace

std::optional<std::string> known_delivery_token() { return quietly(kDeliveryService, kDeliveryUser); }

std::optional<std::string> known_session() { return quietly(kSessionService, api_base()); }

Result<std::string, std::string> delivery_token() {
  std::lock_guard lock(token_mutex);
  std::shared_ptr<platform::CredentialStore> store = credential_store();
  auto read = store->read(kDeliveryService, kDeliveryUser);
  if (!read.ok()) return fail(keychain_unavailable(read.error()));
  if (read.value()) return std::move(*read.value());

  std::array<std::uint8_t, 32> bytes{};
  auto first = new_uuid_v4_bytes();
  auto second = new_uuid_v4_bytes();
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(second.begin(), second.end(), bytes.begin() + 16);
  std::string token = base64url_encode_unpadded(bytes);
  auto written = store->write(kDeliveryService, kDeliveryUser, token);
  if (!written.ok()) return fail(keychain_unavailable(written.error()));
  return token;
}

}  // namespace kesta::app
