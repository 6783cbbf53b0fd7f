// The two sync commands answered at once on the main thread: sync_status (the status
// last published, under Sync's status lock) and sync_now (wakes the sync loop; never
// waits for the pass).
#include <memory>

#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"

namespace kesta::app {

void register_sync_commands(CommandRegistry& registry) {
  registry.add("sync_status", CommandMode::Immediate, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<Sync> sync = TRY(call.sync());
    return sync_status_view(sync_status_snapshot(*sync));
  });
  registry.add("sync_now", CommandMode::Immediate, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<Sync> sync = TRY(call.sync());
    sync->notify.notify();
    return Json(nullptr);
  });
}

}  // namespace kesta::app
