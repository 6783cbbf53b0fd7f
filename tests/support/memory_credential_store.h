// A credential store in memory, for tests that need the account's or the Kindle's secrets
// kept but no Secret Service: nothing asks the user, and reads, writes and deletions can
// be made to fail. Not thread-safe: one test thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/credential_store.h"

namespace kesta::test {

// A credential store in memory whose calls can be made to fail.
class MemoryStore final : public kesta::platform::CredentialStore {
 public:
  Result<std::optional<std::string>, kesta::platform::StoreFailure> read(std::string_view service,
                                                                         std::string_view user) override {
    if (fail_read)
      return fail(kesta::platform::StoreFailure{kesta::platform::StoreFailure::Kind::failed, "read refused"});
    auto found = entries.find(key(service, user));
    if (found == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<void, kesta::platform::StoreFailure> write(std::string_view service, std::string_view user,
                                                    std::string_view secret) override {
    entries[key(service, user)] = std::string(secret);
    return {};
  }
  Result<bool, kesta::platform::StoreFailure> remove(std::string_view service, std::string_view user) override {
    if (fail_remove)
      return fail(
          kesta::platform::StoreFailure{kesta::platform::StoreFailure::Kind::locked, "the collection is locked"});
    return entries.erase(key(service, user)) > 0;
  }
  static std::string key(std::string_view service, std::string_view user) {
    return std::string(service) + "|" + std::string(user);
  }

  std::map<std::string, std::string> entries;
  bool fail_read = false;
  bool fail_remove = false;
};

}  // namespace kesta::test
