// set_starred, set_status and set_rating: one mark of one book, one statement each,
// run as a library job. An UPDATE that matches the book counts as a change even when
// the value stays, so every successful call wakes the sync loop; a missing book
// changes nothing and wakes nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"
#include "core/base/value_sets.h"
#include "core/store/book_edits.h"

namespace kesta::app {

void register_library_marks_commands(CommandRegistry& registry) {
  registry.add_library_task("set_starred", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    bool starred = TRY(args.required<bool>("starred"));
    TRY(jobs.run(
        [&](Library& library) { return set_book_column(library, id, BookColumn::starred, starred ? "1" : "0"); }));
    return CommandAnswer(nullptr);
  });

  registry.add_library_task("set_status", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    std::string text = TRY(args.required<std::string>("status"));
    // The lenient parse, exactly as sent: "wtr" and "read" pass, "Reading" does not.
    std::optional<ReadingStatus> status = parse_reading_status(text);
    if (!status) return fail(std::string("invalid status"));
    TRY(jobs.run([&](Library& library) { return set_book_column(library, id, BookColumn::status, to_text(*status)); }));
    return CommandAnswer(nullptr);
  });

  registry.add_library_task("set_rating", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    std::optional<std::uint8_t> rating = TRY(args.optional<std::uint8_t>("rating"));
    TRY(jobs.run([&](Library& library) { return update_rating(library, id, rating); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
