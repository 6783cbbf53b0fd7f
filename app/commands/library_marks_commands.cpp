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
  registry.add("set_starred", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::int64_t id = TRY(call.args().required<std::int64_t>("id"));
    bool starred = TRY(call.args().required<bool>("starred"));
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(*state, [&](Library& library) {
      return set_book_column(library, id, BookColumn::starred, starred ? "1" : "0");
    }));
    return CommandAnswer(nullptr);
  });

  registry.add("set_status", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::int64_t id = TRY(call.args().required<std::int64_t>("id"));
    std::string text = TRY(call.args().required<std::string>("status"));
    std::shared_ptr<AppState> state = TRY(call.state());
    // The lenient parse, exactly as sent: "wtr" and "read" pass, "Reading" does not.
    std::optional<ReadingStatus> status = parse_reading_status(text);
    if (!status) return fail(std::string("invalid status"));
    TRY(run_library_job(*state, [&](Library& library) -> CoreResult<void> {
      std::int64_t changed =
          TRY(library.conn.execute("UPDATE books SET status = ?1 WHERE id = ?2", to_text(*status), id));
      if (changed == 0) return fail(book_not_found(id));
      return {};
    }));
    return CommandAnswer(nullptr);
  });

  registry.add("set_rating", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::int64_t id = TRY(call.args().required<std::int64_t>("id"));
    std::optional<std::uint8_t> rating = TRY(call.args().optional<std::uint8_t>("rating"));
    std::shared_ptr<AppState> state = TRY(call.state());
    TRY(run_library_job(*state, [&](Library& library) { return update_rating(library, id, rating); }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
