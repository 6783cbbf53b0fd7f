// SyncStatus: the sync state the page shows, and its JSON form: an object whose first
// key `state` names the variant, followed by the variant's fields. A plain value; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace kesta::app {

struct SyncStatus {
  enum class State { Unavailable, Off, OtherAccount, Working, Done, Failed, KeyringLocked };

  State state = State::Unavailable;
  std::uint64_t file = 0;           // working: position among the file transfers
  std::uint64_t of = 0;             // working: their total
  std::uint64_t at = 0;             // done: seconds since 1970 on the corrected clock
  std::optional<std::string> note;  // done
  std::string error;                // failed

  static SyncStatus unavailable() { return {}; }
  static SyncStatus off() { return {State::Off}; }
  static SyncStatus other_account() { return {State::OtherAccount}; }
  // Signed in, but the session lies in a locked keyring: the pass waits for it to open.
  static SyncStatus keyring_locked() { return {State::KeyringLocked}; }
  static SyncStatus working(std::uint64_t file, std::uint64_t of) { return {State::Working, file, of}; }
  static SyncStatus done(std::uint64_t at, std::optional<std::string> note) {
    return {State::Done, 0, 0, at, std::move(note)};
  }
  static SyncStatus failed(std::string error) { return {State::Failed, 0, 0, 0, std::nullopt, std::move(error)}; }

  // Same variant and the same fields of that variant.
  bool operator==(const SyncStatus& other) const;
};

// {"state":"unavailable"}, {"state":"keyring_locked"}, {"state":"working","file":1,"of":3},
// {"state":"done","at":1700000000,"note":null}, {"state":"failed","error":"…"}, …
Json sync_status_view(const SyncStatus& status);

}  // namespace kesta::app
