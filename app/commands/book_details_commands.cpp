// The commands that change one book's details from the open book panel and the book
// editor: update_book_details (the whole metadata with star, status and rating),
// update_metadata (named fields only), set_series, set_cover; and open_link, which
// hands web and mail addresses to the desktop (mail addresses without the fields that
// attach files). Arguments are decoded in the task before any job runs; each library
// command is one library job and answers the book record.
#include <algorithm>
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
#include "core/text/ascii.h"
#include "core/text/percent_escapes.h"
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

// Whether a mail address's field is one that makes a mail program attach a file
// ("attach=/etc/passwd" attaches that file to the message it opens). The name is read
// as loosely as any mail program might: escapes decoded until none is left (an escaped
// "=" ends it too), letters in any case, blanks and control characters around it dropped.
bool attaches_a_file(std::string_view field) {
  std::string name(field.substr(0, field.find('=')));
  for (std::string decoded = percent_decode_lenient(name); decoded != name; decoded = percent_decode_lenient(name))
    name = std::move(decoded);
  name.resize(std::min(name.find('='), name.size()));
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!name.empty() && blank(name.back())) name.pop_back();
  std::size_t start = 0;
  while (start < name.size() && blank(name[start])) ++start;
  std::string bare = ascii_lower(std::string_view(name).substr(start));
  return bare == "attach" || bare == "attachment";
}

// A mail address without its fields that attach files; every other address as sent.
// Fields are split at every "&" after the first "?", a "#" included, as the mail
// programs that read no fragment do.
std::string without_attachments(const std::string& url) {
  std::size_t query = url.find('?');
  if (!to_lower(url).starts_with("mailto:") || query == std::string::npos) return url;
  std::string kept;
  bool dropped = false;
  std::string_view fields = std::string_view(url).substr(query + 1);
  for (std::size_t start = 0; start <= fields.size();) {
    std::size_t end = std::min(fields.find('&', start), fields.size());
    std::string_view field = fields.substr(start, end - start);
    start = end + 1;
    if (attaches_a_file(field)) {
      dropped = true;
      continue;
    }
    if (!kept.empty()) kept += '&';
    kept += field;
  }
  if (!dropped) return url;
  return url.substr(0, query) + (kept.empty() ? "" : "?" + kept);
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
    const std::string link = without_attachments(url);
    auto opened = platform::open_in_shell(link);
    if (!opened.ok()) return fail(platform::shell_open_sentence(link, opened.error()));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
