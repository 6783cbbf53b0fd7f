// import_book and import_calibre: bringing book files and whole calibre libraries into
// the library. Each runs as one library job on the blocking pool (an import_book reads
// and prepares its file before); the calibre import reads calibre's database first and
// then holds the Library lock for the rest of its run and reports progress to the page after every
// calibre book ("calibre-import-progress").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/library_book_json.h"
#include "app/commands/library_job.h"
#include "app/progress/emit_progress.h"
#include "app/shell/command_registry.h"
#include "core/calibre/calibre_import.h"
#include "core/files/place_errors.h"
#include "core/store/import_file.h"

namespace kesta::app {

namespace {

void write_text_array(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
}

// {"book":…,"drm_protected":…,"created":…,"warnings":[…]}
std::string import_book_json(const ImportOutcome& outcome) {
  bool drm_protected = false;
  for (const FileRecord& file : outcome.book.files) {
    if (file.protection == Protection::drm) {
      drm_protected = true;
      break;
    }
  }
  std::string out = "{\"book\":";
  write_book_record(out, outcome.book);
  out += ",\"drm_protected\":";
  out += drm_protected ? "true" : "false";
  out += ",\"created\":";
  out += outcome.added ? "true" : "false";
  out += ",\"warnings\":";
  write_text_array(out, outcome.notes);
  out += '}';
  return out;
}

std::string calibre_report_json(const calibre::CalibreImportReport& report) {
  std::string out = "{\"books_seen\":" + std::to_string(report.books_seen) +
                    ",\"books_created\":" + std::to_string(report.books_created) +
                    ",\"files_imported\":" + std::to_string(report.files_imported) +
                    ",\"skipped_missing\":" + std::to_string(report.skipped_missing) + ",\"errors\":";
  write_text_array(out, report.errors);
  out += ",\"warnings\":";
  write_text_array(out, report.warnings);
  out += '}';
  return out;
}

// Calls of import_book whose files are read and prepared at once: the one recorded and
// the next.
constexpr std::uint64_t kImportsReadAhead = 2;

}  // namespace

void register_import_commands(CommandRegistry& registry) {
  // The page sends the next file while one is imported. Reading, fingerprinting and
  // copying a file beside the library, reading its package and writing its cover need
  // no library, so they are done before the library is taken, while the file before is
  // flushed and recorded; the books are still recorded in the order the page sent them.
  registry.add_library_task(
      "import_book",
      [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
        // The path goes to the store exactly as the page sent it.
        std::string path = TRY(args.required<std::string>("path"));
        std::shared_ptr<AppState> state = TRY(jobs.state());
        // One file is prepared while the one before is recorded, never more, so that a
        // page sending many files at once holds no more copies or threads' work than that.
        jobs.wait_close_to_turn(kImportsReadAhead);
        CoreResult<SourceFile> source = read_source_file(state->library_folder, path);
        std::optional<PreparedBook> book;
        if (source.ok()) book = prepare_book(state->library_folder, source.value());
        ImportOutcome outcome = TRY(jobs.run([&](Library& library) -> CoreResult<ImportOutcome> {
          CoreResult<ImportOutcome> added = [&]() -> CoreResult<ImportOutcome> {
            if (library.folder != state->library_folder) return add_book_file(library, path);
            if (!source.ok()) return fail(source.error());
            return add_source_file(library, std::move(source).value(), std::move(book));
          }();
          // A full disk is told as the library's place, with its own text on standard error.
          if (!added.ok() && library.folder)
            return fail(told_for_library(std::move(added).error(), *library.folder, "import"));
          return added;
        }));
        return CommandAnswer::written(import_book_json(outcome));
      },
      Arrival::InOrder);

  registry.add_library_task("import_calibre", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::string folder = TRY(args.required<std::string>("path"));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    const AppHandle app = state->app_handle;
    // calibre's database is read before the library is taken: whatever it does, the
    // library's other commands do not wait for it.
    std::vector<calibre::CalibreBook> books = TRY(sentence_of(calibre::read_calibre_library(folder)));
    ProgressEvents progress(app, kCalibreImportProgressEvent);
    calibre::CalibreImportReport report =
        TRY(jobs.run([&](Library& library) -> CoreResult<calibre::CalibreImportReport> {
          return calibre::import_calibre_books(library, folder, books,
                                               [&](std::uint64_t done, std::uint64_t total) { progress(done, total); });
        }));
    progress.finish();
    return CommandAnswer::written(calibre_report_json(report));
  });
}

}  // namespace kesta::app
