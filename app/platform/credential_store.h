// The operating system's credential store: entries named by a service and a user, each
// holding one secret text. A missing entry is its own answer (none / false), told apart
// from a failure of the store, whose description fills the callers' sentences. The
// secret never appears in a description.
//
// Blocking: call from the blocking pool, never from the window's thread. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace kesta::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret, or none when no such entry exists.
  virtual Result<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user) = 0;
  // Stores the secret in place of any earlier one.
  virtual Result<void, std::string> write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // Deletes the entry; answers false when there was none.
  virtual Result<bool, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// The store of the desktop session (the Secret Service on Linux). When no Secret
// Service answers, every call fails with the description of why.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace kesta::platform
