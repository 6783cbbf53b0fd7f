// The operating system's credential store: entries named by a service and a user, each
// holding one secret text. A missing entry is its own answer (none / false), told apart
// from a failure of the store, which says its kind (no store running, the entry locked
// away, anything else) and the system's own description. Callers choose their sentence
// by the kind; the description is for standard error. The secret never appears in a
// description.
//
// read, write and remove may make the desktop ask the user something: unlock a locked
// keyring (at most once a call), or choose a password for a new one when none exists yet.
// Such a prompt is welcome only as the answer to something the user did that needs the
// secret (saving a password, sending a book); a view that merely shows what is kept uses
// read_quietly, which never asks.
//
// Blocking: call from the blocking pool, never from the window's thread. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace kesta::platform {

// What the store tells of an entry without asking the user anything.
struct QuietRead {
  enum class State {
    absent,  // no such entry anywhere the store can see
    found,   // kept where the store is open: `secret` holds it
    locked,  // kept only where the store is locked; its secret was not read
  };
  State state = State::absent;
  std::string secret;
};

// Why a call of the store failed.
struct StoreFailure {
  enum class Kind {
    unavailable,  // no credential store answers in this session (no keyring service, no bus)
    locked,       // the entry lies in a locked keyring, and the user left it locked
    failed,       // anything else the store reported
  };
  Kind kind = Kind::failed;
  std::string description;  // the system's words: for standard error, not for the user
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret, or none when no such entry exists. An entry kept only in a locked keyring
  // is asked for once; when the user declines, the answer is a `locked` failure.
  virtual Result<std::optional<std::string>, StoreFailure> read(std::string_view service, std::string_view user) = 0;
  // Stores the secret in place of any earlier one.
  virtual Result<void, StoreFailure> write(std::string_view service, std::string_view user,
                                           std::string_view secret) = 0;
  // Deletes the entry; answers false when there was none.
  virtual Result<bool, StoreFailure> remove(std::string_view service, std::string_view user) = 0;
  // Looks at the entry without creating or unlocking anything, so no prompt appears. A
  // store that never asks the user (a test double) answers as read() does.
  virtual Result<QuietRead, StoreFailure> read_quietly(std::string_view service, std::string_view user) {
    auto read = this->read(service, user);
    if (!read.ok()) return fail(std::move(read).error());
    if (!read.value()) return QuietRead{};
    return QuietRead{QuietRead::State::found, std::move(*read.value())};
  }
};

// The store of the desktop session (the Secret Service on Linux). When no Secret
// Service answers, every call fails as `unavailable`, with the description of why.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace kesta::platform
