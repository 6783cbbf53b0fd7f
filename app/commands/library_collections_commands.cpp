// list_collections, save_collection and delete_collection, each run as a library job
// (list_collections on the library's reader).
#include <cstdint>
#include <optional>

#include "app/commands/library_collections.h"
#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

// Registers the three collection commands, each of which decodes its arguments, hands the work to
// LibraryJobs and answers with JSON or null. Arguments are decoded before the job starts, so a
// malformed call fails without taking the Library lock.
void register_library_collections_commands(CommandRegistry& registry) {
  registry.add_library_task("list_collections", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    std::vector<CollectionRecord> records =
        TRY(jobs.read([](Library& library) { return collections_with_books(library); }));
    // Built after the job has ended, so the lock isn't held while the JSON is made; with no
    // collections the answer is an empty array, not null.
    Json answer = Json::array();
    for (const CollectionRecord& record : records) answer.push_back(collection_record_json(record));
    return CommandAnswer(std::move(answer));
  });

  registry.add_library_task("save_collection", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    // Without an id, the save creates a collection; with one, it replaces that collection.
    std::optional<std::int64_t> id = TRY(args.optional<std::int64_t>("id"));
    CollectionDetails details = TRY(args.required<CollectionDetails>("details"));
    CollectionRecord record = TRY(jobs.run([&](Library& library) { return save_collection(library, id, details); }));
    return CommandAnswer(collection_record_json(record));
  });

  registry.add_library_task("delete_collection", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    TRY(jobs.run([&](Library& library) { return delete_collection(library, id); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
