// The sync commands. Answered at once on the main thread: sync_status (the status last
// published, under Sync's status lock) and sync_now (wakes the sync loop; never waits
// for the pass). Library jobs: set_sync, keeps_all_books, set_keeps_all_books and
// sync_with_this_account; each that writes wakes the loop through the job's change
// counter, so a switched setting takes effect at once.
#include <memory>

#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"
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

  registry.add_library_task("set_sync", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    bool on = TRY(args.required<bool>("on"));
    TRY(jobs.run([&](Library& library) { return sync::write_sync_meta_value(library, "off", on ? "no" : "yes"); }));
    return Json(nullptr);
  });

  registry.add_library_task("keeps_all_books", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    return Json(TRY(jobs.run([](Library& library) { return sync::read_keep(library); })));
  });

  registry.add_library_task(
      "set_keeps_all_books", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
        bool keep = TRY(args.required<bool>("keep"));
        TRY(jobs.run(
            [&](Library& library) { return sync::write_sync_meta_value(library, "keep", keep ? "yes" : "no"); }));
        return Json(nullptr);
      });

  // The next pass joins the account signed in now as a first sync.
  registry.add_library_task("sync_with_this_account", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    TRY(jobs.run([](Library& library) { return sync::forget_sync_history(library); }));
    return Json(nullptr);
  });
}

}  // namespace kesta::app
