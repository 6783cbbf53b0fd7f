// list_collections, save_collection and delete_collection, each run as a library job.
#include <cstdint>
#include <optional>

#include "app/commands/library_collections.h"
#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

void register_library_collections_commands(CommandRegistry& registry) {
  registry.add("list_collections", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<AppState> state = TRY(call.state());
    std::vector<CollectionRecord> records =
        TRY(run_library_job(*state, [](Library& library) { return collections_with_books(library); }));
    Json answer = Json::array();
    for (const CollectionRecord& record : records) answer.push_back(collection_record_json(record));
    return CommandAnswer(std::move(answer));
  });

  registry.add("save_collection", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::optional<std::int64_t> id = TRY(call.args().optional<std::int64_t>("id"));
    CollectionDetails details = TRY(call.args().required<CollectionDetails>("details"));
    std::shared_ptr<AppState> state = TRY(call.state());
    CollectionRecord record =
        TRY(run_library_job(*state, [&](Library& library) { return save_collection(library, id, details); }));
    return CommandAnswer(collection_record_json(record));
  });

  registry.add("delete_collection", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::int64_t id = TRY(call.args().required<std::int64_t>("id"));
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(*state, [&](Library& library) { return delete_collection(library, id); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
