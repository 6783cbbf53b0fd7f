// export_books, export_file, library_info and show_library_folder: copies of stored book
// files to places outside the library, and where the library lives. Each runs as one
// library job: the export jobs hold the Library lock for their whole run, copies
// included, so no command or sync pass changes a book while it is written out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/library_delivery.h"
#include "app/commands/library_job.h"
#include "app/platform/shell_open.h"
#include "app/shell/command_registry.h"
#include "core/version/version.h"
#include "core/export/export_books.h"
#include "core/export/export_destination.h"
#include "core/text/path_text.h"

namespace kesta::app {

namespace {

Json report_json(const ExportReport& report) {
  Json answer = Json::object();
  answer["files"] = report.files;
  answer["problems"] = report.problems;
  answer["notes"] = report.notes;
  return answer;
}

}  // namespace

void register_export_commands(CommandRegistry& registry) {
  // {"files": n, "problems": [...], "notes": [...]}. Every book is read before anything
  // is written, so an unknown id writes nothing at all.
  registry.add_library_task("export_books", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::vector<std::int64_t> ids = TRY(args.required<std::vector<std::int64_t>>("ids"));
    std::string folder = TRY(args.required<std::string>("folder"));
    ExportReport report = TRY(jobs.run([&](Library& library) -> CoreResult<ExportReport> {
      std::vector<BookRecord> books = TRY(books_for_delivery(library, ids));
      TRY(check_export_folder(folder, library.folder));
      return export_books_into(books, folder);
    }));
    return report_json(report);
  });

  // The copy's note, or null.
  registry.add_library_task("export_file", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t book_id = TRY(args.required<std::int64_t>("bookId"));
    std::int64_t file_id = TRY(args.required<std::int64_t>("fileId"));
    std::string dest = TRY(args.required<std::string>("dest"));
    std::optional<std::string> note = TRY(jobs.run([&](Library& library) -> CoreResult<std::optional<std::string>> {
      std::vector<BookRecord> books = TRY(books_for_delivery(library, {book_id}));
      for (const FileRecord& file : books.front().files) {
        if (file.id == file_id) return export_file_to(books.front(), file, dest, library.folder);
      }
      return fail(CoreError::invalid("this book no longer has that file"));
    }));
    return note ? CommandAnswer(*note) : CommandAnswer(nullptr);
  });

  // {"folder": the library folder as text or null, "version": the program's version}.
  registry.add_library_task("library_info", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    std::optional<std::string> folder = TRY(jobs.run([](Library& library) {
      return CoreResult<std::optional<std::string>>(library.folder ? std::optional(path_text(*library.folder))
                                                                   : std::nullopt);
    }));
    Json answer = Json::object();
    answer["folder"] = folder ? Json(*folder) : Json(nullptr);
    answer["version"] = std::string(kesta_version());
    return answer;
  });

  // Opens the library folder in the desktop's file manager; whether a window then opens
  // is not reported.
  registry.add_library_task("show_library_folder", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    TRY(jobs.run([](Library& library) -> CoreResult<void> {
      if (!library.folder) return fail(CoreError::invalid("this library has no folder for settings"));
      auto opened = platform::open_folder_in_shell(*library.folder);
      if (!opened.ok())
        return fail(CoreError::invalid(platform::shell_open_sentence(path_text(*library.folder), opened.error())));
      return {};
    }));
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
