// edit_books: one BulkEdit applied to a list of books in one transaction, run as a
// library job.
#include <cstdint>
#include <vector>

#include "app/commands/library_bulk_edit.h"
#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

void register_library_bulk_edit_commands(CommandRegistry& registry) {
  registry.add_library_task("edit_books", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::vector<std::int64_t> ids = TRY(args.required<std::vector<std::int64_t>>("ids"));
    BulkEdit edit = TRY(args.required<BulkEdit>("edit"));
    TRY(jobs.run([&](Library& library) { return apply_bulk_edit(library, ids, edit); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
