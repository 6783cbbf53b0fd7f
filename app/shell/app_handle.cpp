/*
 * Keeps the event sink and the managed states in one block that all copies of a handle share. The
 * methods are const because they change that block, not the handle's pointer to it. Each takes the
 * block's mutex just long enough to copy, move or test what it holds; the sink is called, and
 * released states are let go, after unlocking.
 */
#include "app/shell/app_handle.h"

#include <stdexcept>

#include "app/update/updates.h"

namespace kesta::app {

AppHandle::AppHandle() : shared_(std::make_shared<Shared>()) {}

void AppHandle::set_event_sink(EventSink sink) const {
  std::lock_guard lock(shared_->mutex);
  shared_->sink = std::move(sink);
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  // Calling a copy lets the sink use this handle again without deadlocking on the mutex. A call
  // already under way can therefore outlast a change of sink.
  EventSink sink;
  {
    std::lock_guard lock(shared_->mutex);
    sink = shared_->sink;
  }
  if (sink) sink(event, payload);
}

bool AppHandle::manage(std::shared_ptr<Sync> sync) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->sync) return false;
  shared_->sync = std::move(sync);
  return true;
}

bool AppHandle::manage(std::shared_ptr<AppState> state) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->app_state) return false;
  shared_->app_state = std::move(state);
  return true;
}

bool AppHandle::manage(std::shared_ptr<Updates> updates) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->updates) return false;
  shared_->updates = std::move(updates);
  return true;
}

std::shared_ptr<Updates> AppHandle::try_updates() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->updates;
}

std::shared_ptr<Sync> AppHandle::try_sync() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sync;
}

std::shared_ptr<AppState> AppHandle::try_app_state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->app_state;
}

std::shared_ptr<Sync> AppHandle::sync() const {
  std::shared_ptr<Sync> sync = try_sync();
  // The returned pointer shares ownership, so the Sync stays alive for the caller even if
  // release_states() runs meanwhile.
  if (!sync) throw std::logic_error("state() called before manage() for kesta::app::Sync");
  return sync;
}

void AppHandle::release_states() const {
  // Declared outside the locked block so that the states' destructors run after unlocking; they
  // hold clones of this handle and could otherwise block on the same mutex.
  std::shared_ptr<Sync> sync;
  std::shared_ptr<AppState> state;
  std::shared_ptr<Updates> updates;
  {
    std::lock_guard lock(shared_->mutex);
    sync = std::move(shared_->sync);
    state = std::move(shared_->app_state);
    updates = std::move(shared_->updates);
    shared_->sink = nullptr;
  }
}

}  // namespace kesta::app
