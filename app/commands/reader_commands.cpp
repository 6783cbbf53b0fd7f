// open_book, read_book_file and set_position: the program's side of the built-in reader.
// open_book picks the book's first EPUB without DRM, answers its package and entry
// sizes and registers the file, so that read_book_file (chapters, contents) and the
// book scheme (style sheets, images, fonts) serve it; set_position stores where the
// reader stands. Nothing here is cached: every call opens the EPUB afresh.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"
#include "app/shell/open_files.h"
#include "core/epub/entries.h"
#include "core/epub/reading_open.h"
#include "core/json/json.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"

namespace kesta::app {

namespace {

// The first file, in ascending id, that the reader can lay out.
const FileRecord* readable_epub(const BookRecord& book) {
  for (const FileRecord& file : book.files)
    if (file.format == FileFormat::epub && file.protection == Protection::none) return &file;
  return nullptr;
}

std::string opened_book_json(std::int64_t file_id, const epub::ReadingPackage& package) {
  std::string out = R"({"file_id":)";
  out += std::to_string(file_id);
  out += R"(,"opf_path":)";
  append_json_string(out, package.opf_path);
  out += R"(,"opf":)";
  append_json_string(out, package.opf);
  out += R"(,"sizes":{)";
  bool first = true;
  for (const auto& [name, size] : package.sizes) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    out += std::to_string(size);
  }
  out += "}}";
  return out;
}

}  // namespace

void register_reader_commands(CommandRegistry& registry) {
  registry.add_library_task("open_book", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    // The lock is held for the lookup alone; the archive is read without it.
    std::optional<BookRecord> book = TRY(jobs.run([&](Library& library) { return book_by_id(library, id); }));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    if (!book) return fail("book " + std::to_string(id) + " not found");
    const FileRecord* file = readable_epub(*book);
    if (file == nullptr) return fail(std::string("Kesta can only open EPUB files without DRM for reading"));
    epub::ReadingPackage package = TRY(sentence_of(epub::open_for_reading(file->path)));
    TRY(register_open_file(*state, file->id, file->path));
    return CommandAnswer::written(opened_book_json(file->id, package));
  });

  registry.add("read_book_file", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::int64_t file_id = TRY(call.args().required<std::int64_t>("fileId"));
    std::string path = TRY(call.args().required<std::string>("path"));
    std::shared_ptr<AppState> state = TRY(call.state());
    std::filesystem::path file = TRY(open_file_path(*state, file_id));
    return CommandAnswer::raw(TRY(sentence_of(epub::read_epub_entry(file, path))));
  });

  registry.add_library_task("set_position", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    ReadingPosition position = TRY(args.required<ReadingPosition>("position"));
    TRY(jobs.run([&](Library& library) -> CoreResult<void> {
      // A NaN fails both comparisons, so a progress that is no number is never stored
      // (its stored form would be null, which no reader accepts back).
      if (!(position.progress >= 0.0 && position.progress <= 1.0))
        return fail(CoreError::invalid("Progress must be between 0 and 1"));
      return set_book_column(library, id, BookColumn::position, position_json(position));
    }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
