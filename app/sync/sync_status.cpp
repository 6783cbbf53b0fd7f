/*
 * Compares statuses and writes them as JSON, in both cases looking only at the fields that belong
 * to the current state.
 */
#include "app/sync/sync_status.h"

namespace kesta::app {

bool SyncStatus::operator==(const SyncStatus& other) const {
  if (state != other.state) return false;
  switch (state) {
    case State::Working:
      return file == other.file && of == other.of;
    case State::Done:
      return at == other.at && note == other.note;
    case State::Failed:
      return error == other.error;
    // The states that land here carry no fields, so the same state is enough. A new state with
    // fields needs its own case, or set_sync_status would take two different values for equal and
    // drop the second.
    default:
      return true;
  }
}

Json sync_status_view(const SyncStatus& status) {
  Json view = Json::object();
  switch (status.state) {
    case SyncStatus::State::Unavailable:
      view["state"] = "unavailable";
      break;
    case SyncStatus::State::Off:
      view["state"] = "off";
      break;
    case SyncStatus::State::OtherAccount:
      view["state"] = "other_account";
      break;
    case SyncStatus::State::KeyringLocked:
      view["state"] = "keyring_locked";
      break;
    case SyncStatus::State::Working:
      view["state"] = "working";
      view["file"] = status.file;
      view["of"] = status.of;
      break;
    case SyncStatus::State::Done:
      view["state"] = "done";
      view["at"] = status.at;
      // The key is written even without a note, as null, so a done status has the same keys each
      // time.
      view["note"] = status.note ? Json(*status.note) : Json(nullptr);
      break;
    case SyncStatus::State::Failed:
      view["state"] = "failed";
      view["error"] = status.error;
      break;
  }
  return view;
}

}  // namespace kesta::app
