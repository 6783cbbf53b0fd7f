// series_marks and mark_series, each run as a library job (series_marks on the
// library's reader).
#include <optional>
#include <string>

#include "app/commands/library_job.h"
#include "app/commands/library_series_marks.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

void register_library_series_marks_commands(CommandRegistry& registry) {
  registry.add_library_task("series_marks", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    // Only the reading happens inside the job; the JSON is built afterwards from the returned
    // list, and a library without marks answers an empty array.
    std::vector<SeriesMark> marks = TRY(jobs.read([](Library& library) { return all_series_marks(library); }));
    Json answer = Json::array();
    for (const SeriesMark& mark : marks) answer.push_back(series_mark_json(mark));
    return CommandAnswer(std::move(answer));
  });

  registry.add_library_task("mark_series", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::string name = TRY(args.required<std::string>("name"));
    // An argument left out stays an empty optional, which tells mark_series to keep the stored
    // value; false is different and clears the star.
    std::optional<bool> starred = TRY(args.optional<bool>("starred"));
    std::optional<std::string> status_text = TRY(args.optional<std::string>("status"));
    std::optional<ReadingStatus> status;
    if (status_text) {
      status = parse_reading_status(*status_text);
      // An unknown status has to fail here: passed on as an empty optional, it would look like a
      // status left out and the command would seem to succeed.
      if (!status) return fail(std::string("invalid status"));
    }
    SeriesMark mark = TRY(jobs.run([&](Library& library) { return mark_series(library, name, starred, status); }));
    return CommandAnswer(series_mark_json(mark));
  });
}

}  // namespace kesta::app
