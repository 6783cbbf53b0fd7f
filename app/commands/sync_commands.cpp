// The sync commands. Answered at once on the main thread: sync_status (the status last
// published, under Sync's status lock) and sync_now (wakes the sync loop; never waits
// for the pass). Library jobs: set_sync, keeps_all_books, set_keeps_all_books and
// sync_with_this_account; each that writes wakes the loop through the job's change
// counter, so a switched setting takes effect at once.
#include <memory>

#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"
#include "core/db/transaction.h"
#include "core/sync/sync_meta_values.h"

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

  registry.add("set_sync", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    bool on = TRY(call.args().required<bool>("on"));
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(
        *state, [&](Library& library) { return sync::write_sync_meta_value(library, "off", on ? "no" : "yes"); }));
    return Json(nullptr);
  });

  registry.add("keeps_all_books", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<AppState> state = TRY(call.state());
    return Json(TRY(run_library_job(*state, [](Library& library) { return sync::read_keep(library); })));
  });

  registry.add("set_keeps_all_books", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    bool keep = TRY(call.args().required<bool>("keep"));
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(
        *state, [&](Library& library) { return sync::write_sync_meta_value(library, "keep", keep ? "yes" : "no"); }));
    return Json(nullptr);
  });

  // Forgets this library's sync history and settings in one transaction, so the next
  // pass joins the account signed in now as a first sync.
  registry.add("sync_with_this_account", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(*state, [](Library& library) {
      // A failure half-way rolls both deletions back.
      return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
        TRY(library.conn.execute("DELETE FROM sync_items"));
        TRY(library.conn.execute("DELETE FROM sync_meta"));
        return {};
      });
    }));
    return Json(nullptr);
  });
}

}  // namespace kesta::app
