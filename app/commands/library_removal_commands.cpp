// remove_books, removed_books and restore_books, each run as a library job. The two
// that look at the restorable list read the corrected clock once, before the job.
#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/library_job.h"
#include "app/commands/library_removal.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"

namespace kesta::app {

void register_library_removal_commands(CommandRegistry& registry) {
  registry.add_library_task("remove_books", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    // The ids are read before the job starts, so a missing or malformed list ends the command
    // without touching the library.
    std::vector<std::int64_t> ids = TRY(args.required<std::vector<std::int64_t>>("ids"));
    TRY(jobs.run([&](Library& library) { return remove_books(library, ids); }));
    return CommandAnswer(nullptr);
  });

  registry.add_library_task("removed_books", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    std::shared_ptr<AppState> state = TRY(jobs.state());
    // The time comes from server_now on the Sync object rather than from the local clock directly,
    // and the lambda below captures that one value.
    std::int64_t now = server_now(*state->app_handle.sync());
    std::vector<sync::RemovedBook> books =
        TRY(jobs.run([&](Library& library) { return sync::list_removed_books(library, now); }));
    // The job hands back its own list of books, so the JSON is built after the job has ended.
    return CommandAnswer(removed_books_json(books));
  });

  registry.add_library_task("restore_books", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::vector<std::string> uuids = TRY(args.required<std::vector<std::string>>("uuids"));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    // The clock is read anew here, so the restorable list that restore_books checks the uuids
    // against can differ from the one an earlier removed_books call answered.
    std::int64_t now = server_now(*state->app_handle.sync());
    TRY(jobs.run([&](Library& library) { return restore_books(library, uuids, now); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
