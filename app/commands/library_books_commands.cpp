// list_books (the whole list, the newest books, or the books of given uuids), get_book and facets: the read-only commands that show the library to the
// page. Each runs as a library job and never wakes the sync loop; list_books runs on the
// library's reader, so the page's lists do not wait behind a sync step. Book lists are
// written straight into one text.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/commands/library_book_json.h"
#include "app/commands/library_filter_arg.h"
#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"
#include "core/store/backup_rows.h"
#include "core/store/books_reader.h"
#include "core/json/ascii_json.h"
#include "core/zip/gzip.h"

namespace kesta::app {

namespace {

using Counts = std::map<std::string, std::uint32_t>;  // byte order of the names

void write_counts(std::string& out, std::string_view key, const Counts& counts) {
  append_json_string(out, key);
  out += ":[";
  bool first = true;
  for (const auto& [name, count] : counts) {
    if (!first) out += ',';
    first = false;
    out += '[';
    append_json_string(out, name);
    out += ',';
    out += std::to_string(count);
    out += ']';
  }
  out += ']';
}

// How often each author, series and tag occurs, names exactly as written.
std::string facets_json(const std::vector<BookRecord>& books) {
  Counts authors, series, tags;
  for (const BookRecord& book : books) {
    for (const std::string& author : book.metadata.authors) ++authors[author];
    if (book.metadata.series) ++series[*book.metadata.series];
    for (const std::string& tag : book.metadata.tags) ++tags[tag];
  }
  std::string out = "{";
  write_counts(out, "authors", authors);
  out += ',';
  write_counts(out, "series", series);
  out += ',';
  write_counts(out, "tags", tags);
  out += '}';
  return out;
}

}  // namespace

void register_library_books_commands(CommandRegistry& registry) {
  registry.add_library_task("list_books", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    Filter filter = TRY(args.optional<Filter>("filter")).value_or(Filter{});
    // The same JSON text as UTF-8 bytes: a long list reaches the page far sooner as one
    // text it parses itself than as the reply channel's tree of values.
    bool as_bytes = TRY(args.optional<bool>("bytes")).value_or(false);
    // Those bytes packed as a gzip stream, for a page that unpacks gzip itself: the
    // reply channel's cost grows with every byte it carries.
    bool packed = as_bytes && TRY(args.optional<bool>("gzip")).value_or(false);
    // Only that many of the books, the newest first: the first screenful of a long
    // library, at hand long before the whole list.
    std::optional<std::int64_t> newest = TRY(args.optional<std::int64_t>("newest"));
    if (newest && *newest < 0) return fail(std::string("The number of newest books must not be negative."));
    // Only the books of these uuids that exist (and match the filter), in ascending id, in
    // place of the whole list or the newest: the few books a sync pass changed.
    auto uuids = TRY(args.optional<std::vector<std::string>>("uuids"));
    // Each record is written as it is read: a long list is never held twice, as
    // records and as text.
    std::string text = TRY(jobs.read([&](Library& library) -> CoreResult<std::string> {
      auto add = [](BookListWriter& list) {
        return [&list](BookRecord& book) -> CoreResult<void> {
          list.add(book);
          return {};
        };
      };
      if (uuids) {
        std::vector<std::int64_t> ids;
        for (const std::string& uuid : *uuids)
          if (std::optional<std::int64_t> id = TRY(book_id_by_uuid(library, uuid))) ids.push_back(*id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        FilterMatcher matcher(filter);
        BookListWriter list(ids.size());
        for (std::int64_t id : ids)
          if (std::optional<BookRecord> book = TRY(book_by_id(library, id)); book && matcher.matches(*book))
            list.add(*book);
        return std::move(list).finish();
      }
      if (newest) {
        BookListWriter list(0);
        TRY(for_each_newest_book(library, filter, static_cast<std::size_t>(*newest), add(list)));
        return std::move(list).finish();
      }
      std::size_t expected = filter == Filter{} ? static_cast<std::size_t>(TRY(count_books(library))) : 0;
      BookListWriter list(expected);
      if (filter == Filter{}) {
        // The whole library: metadata the store wrote is copied as it stands, unparsed.
        TRY(for_each_listed_book(library, [&](BookRecord& book, std::optional<std::string_view> written) {
          list.add(book, written);
          return CoreResult<void>{};
        }));
      } else {
        TRY(for_each_book(library, filter, add(list)));
      }
      return std::move(list).finish();
    }));
    if (packed) {
      // Characters past ASCII as escapes: the page keeps the whole text at one byte a character.
      std::string ascii = ascii_json(text);
      std::string().swap(text);
      return CommandAnswer::raw(TRY(sentence_of(zip::gzip(ascii))));
    }
    return as_bytes ? CommandAnswer::raw(std::move(text)) : CommandAnswer::written(std::move(text));
  });

  registry.add_library_task("get_book", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    // Written as it is read, its stored metadata copied as the whole list copies it.
    std::string text;
    const bool found = TRY(jobs.run([&](Library& library) {
      return listed_book_by_id(library, id, [&](BookRecord& book, std::optional<std::string_view> written) {
        text.reserve(512 + (written ? written->size() : 0));
        write_book_record(text, book, written);
        return CoreResult<void>{};
      });
    }));
    if (!found) return CommandAnswer(nullptr);
    return CommandAnswer::written(std::move(text));
  });

  registry.add_library_task("facets", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    // Counted under the lock, as the listing is read.
    std::string answer = TRY(jobs.run([&](Library& library) -> CoreResult<std::string> {
      return facets_json(TRY(select_books(library, Filter{})));
    }));
    return CommandAnswer::written(std::move(answer));
  });
}

}  // namespace kesta::app
