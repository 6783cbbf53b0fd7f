// The application handle: cloned into command jobs and the sync loop, it finds the
// managed states (Sync, AppState) and emits events to the page. Copies share one
// application. Thread-safe: every member may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/json/json.h"

namespace kesta::app {

struct Sync;
struct AppState;
struct Updates;

class AppHandle {
 public:
  // Delivers an event to the page (the window host's emit); may be called on any thread.
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;

  // A new application: no managed state, and events go nowhere until a sink is set.
  AppHandle();

  void set_event_sink(EventSink sink) const;
  // Sends the event "name" with its payload to the page; dropped when there is no page.
  void emit(std::string_view event, const Json& payload) const;

  // Puts a state under management. Does nothing (answers false) when one of its type is
  // managed already: the first one stays.
  bool manage(std::shared_ptr<Sync> sync) const;
  bool manage(std::shared_ptr<AppState> state) const;
  bool manage(std::shared_ptr<Updates> updates) const;

  // The managed state, or null when none is managed yet.
  std::shared_ptr<Sync> try_sync() const;
  std::shared_ptr<AppState> try_app_state() const;
  std::shared_ptr<Updates> try_updates() const;
  // The managed Sync; a lookup before setup managed it is a programming error and ends
  // the calling job abnormally ("state() called before manage() for kesta::app::Sync").
  std::shared_ptr<Sync> sync() const;

  // Lets go of the managed states. The states hold clones of this handle, so a test that
  // wants everything freed calls this at its end; the program never does.
  void release_states() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    EventSink sink;
    std::shared_ptr<Sync> sync;
    std::shared_ptr<AppState> app_state;
    std::shared_ptr<Updates> updates;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kesta::app
