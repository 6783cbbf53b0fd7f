// edit_books: one BulkEdit applied to a list of books in one transaction, run as a
// library job.
#include <cstdint>
#include <vector>

#include "app/commands/library_bulk_edit.h"
#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

void register_library_bulk_edit_commands(CommandRegistry& registry) {
  registry.add("edit_books", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::vector<std::int64_t> ids = TRY(call.args().required<std::vector<std::int64_t>>("ids"));
    BulkEdit edit = TRY(call.args().required<BulkEdit>("edit"));
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(*state, [&](Library& library) { return apply_bulk_edit(library, ids, edit); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
