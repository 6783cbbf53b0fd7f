/*
 * Stores each command under its name and wraps the two special kinds of body so that every entry
 * has the same CommandBody shape. The wrappers fetch what their body needs from the call each time
 * it runs, not at registration.
 */
#include "app/shell/command_registry.h"

#include "app/commands/library_job.h"

namespace kesta::app {

Result<std::shared_ptr<AppState>, std::string> CommandCall::state() const {
  std::shared_ptr<AppState> state = app_.try_app_state();
  if (!state) {
    return fail("state not managed for field `state` on command `" + name() +
                "`. You must call `.manage()` before using this command");
  }
  return state;
}

Result<std::shared_ptr<Sync>, std::string> CommandCall::sync() const {
  std::shared_ptr<Sync> sync = app_.try_sync();
  if (!sync) {
    return fail("state not managed for field `sync` on command `" + name() +
                "`. You must call `.manage()` before using this command");
  }
  return sync;
}

void CommandRegistry::add(std::string name, CommandMode mode, CommandBody body) {
  entries_[std::move(name)] = Entry{mode, std::move(body), nullptr};
}

// When the state is not managed yet, TRY returns that error and the body never runs.
void CommandRegistry::add_task(std::string name, StateCommandBody body) {
  add(std::move(name), CommandMode::Task, [body = std::move(body)](const CommandCall& call) -> CommandResult {
    std::shared_ptr<AppState> state = TRY(call.state());
    return body(call.args(), *state);
  });
}

// With InOrder, one Turnstile is made per registration and shared by all calls of that command; a
// null order tells the dispatcher to take no ticket.
void CommandRegistry::add_library_task(std::string name, LibraryTaskBody body, Arrival arrival) {
  entries_[std::move(name)] = Entry{CommandMode::Task,
                                    [body = std::move(body)](const CommandCall& call) -> CommandResult {
                                      return body(call.args(), LibraryJobs(call));
                                    },
                                    arrival == Arrival::InOrder ? std::make_shared<Turnstile>() : nullptr};
}

// The pointer leads into the map, so it holds only while the registry lives.
const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace kesta::app
