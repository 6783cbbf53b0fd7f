// The commands that change one book's details from the open book panel and the book
// editor: update_book_details (the whole metadata with star, status and rating),
// update_metadata (named fields only), set_series, set_cover; and open_link, which
// hands web and mail addresses to the desktop. Arguments are decoded in the task
// before any job runs; each library command is one library job and answers the book
// record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/library_book_json.h"
#include "app/commands/library_job.h"
#include "app/platform/shell_open.h"
#include "app/shell/command_registry.h"
#include "core/store/book_edits.h"
#include "core/text/unicode.h"
#include "plugin/cover_image.h"

namespace kesta::app {

namespace {

// Only web and mail addresses leave the program; the test is on the lower-cased text,
// the address itself is handed on as sent. Every accepted address starts with a
// letter, so none can reach the handler as an option.
bool opens_as_link(std::string_view url) {
  std::string lower = to_lower(url);
  for (std::string_view prefix : {"https://", "http://", "mailto:"})
    if (lower.starts_with(prefix)) return true;
  return false;
}

}  // namespace

void register_book_details_commands(CommandRegistry& registry) {
  registry.add_library_task(
      "update_book_details", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
        std::int64_t id = TRY(args.required<std::int64_t>("id"));
        BookDetails details = TRY(args.required<BookDetails>("details"));
        BookRecord book =
            TRY(jobs.run([&](Library& library) { return store_book_details(library, id, std::move(details)); }));
        return CommandAnswer::written(book_to_json(std::move(book)));
      });

  registry.add_library_task("update_metadata", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    MetadataPatch patch = TRY(args.required<MetadataPatch>("patch"));
    BookRecord book = TRY(jobs.run([&](Library& library) { return apply_metadata_patch(library, id, patch); }));
    return CommandAnswer::written(book_to_json(std::move(book)));
  });

  registry.add_library_task("set_series", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    std::optional<std::string> series = TRY(args.optional<std::string>("series"));
    std::optional<double> position = TRY(args.optional<double>("position"));
    BookRecord book =
        TRY(jobs.run([&](Library& library) { return set_book_series(library, id, std::move(series), position); }));
    return CommandAnswer::written(book_to_json(std::move(book)));
  });

  registry.add_library_task("set_cover", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("bookId"));
    plugin::CoverImage cover = TRY(args.required<plugin::CoverImage>("cover"));
    // Decoded before the library is touched: a bad image is refused even for a missing book.
    std::vector<std::uint8_t> bytes = TRY(plugin::cover_image_bytes(cover));
    std::string_view image(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<BookRecord> book =
        TRY(jobs.run([&](Library& library) { return store_cover(library, id, image, cover.format); }));
    if (!book) return fail(std::string("this library has no managed storage for covers"));
    return CommandAnswer::written(book_to_json(std::move(*book)));
  });

  // Answered in the task: no library, no job, no sync.
  registry.add("open_link", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::string url = TRY(call.args().required<std::string>("url"));
    if (!opens_as_link(url)) return fail("Kesta does not open links like " + url);
    TRY(platform::open_in_shell(url));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
