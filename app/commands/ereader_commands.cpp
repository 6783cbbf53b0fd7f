// reader_drives, copy_to_reader and eject_reader: e-readers attached as drives; and
// send_to_kindle, amazons_app_installed and open_amazons_app: delivery through Amazon's
// desktop application, which does not exist for Linux. Books are read in one library
// job; drive queries, copies and ejecting run afterwards without any lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/library_delivery.h"
#include "app/commands/library_job.h"
#include "app/platform/drives.h"
#include "app/shell/command_registry.h"
#include "core/ereader/reader_copy.h"
#include "core/export/kindle_copy.h"
#include "core/files/work_folder.h"

namespace kesta::app {

namespace {

Json drive_json(const platform::ReaderDrive& drive) {
  Json value = Json::object();
  value["path"] = drive.path;
  value["name"] = drive.name;
  value["reader"] = drive.reader ? Json(std::string(to_text(*drive.reader))) : Json(nullptr);
  return value;
}

}  // namespace

void register_ereader_commands(CommandRegistry& registry) {
  // [{"path", "name", "reader"}], ordered by mount folder; never an error of its own.
  registry.add("reader_drives", CommandMode::Task, [](const CommandCall&) -> CommandResult {
    Json drives = Json::array();
    for (const platform::ReaderDrive& drive : platform::list_reader_drives(platform::DriveRoots::from_environment()))
      drives.push_back(drive_json(drive));
    return drives;
  });

  // {"copied", "already", "warnings"}; the books are read first, so an unknown id copies nothing.
  registry.add_library_task("copy_to_reader", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::vector<std::int64_t> ids = TRY(args.required<std::vector<std::int64_t>>("ids"));
    std::string drive_path = TRY(args.required<std::string>("drive"));
    std::vector<BookRecord> books = TRY(jobs.run([&](Library& library) { return books_for_delivery(library, ids); }));
    platform::ReaderDrive drive =
        TRY(platform::find_connected_drive(platform::DriveRoots::from_environment(), drive_path));
    auto report = copy_books_to_reader(books, drive.path);
    if (!report.ok()) return fail(report.error().display());
    Json answer = Json::object();
    answer["copied"] = report->copied;
    answer["already"] = report->already;
    answer["warnings"] = report->warnings;
    return answer;
  });

  registry.add("eject_reader", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::string drive = TRY(call.args().required<std::string>("drive"));
    const platform::DriveRoots roots = platform::DriveRoots::from_environment();
    std::unique_ptr<platform::Ejector> ejector = platform::system_ejector(roots);
    TRY(platform::eject_drive(roots, drive, *ejector));
    return CommandAnswer(nullptr);
  });

  // Amazon's app has no Linux version: the copies are still made, so that books without a
  // file Send to Kindle takes are reported, then dropped; the answer says the app is missing.
  registry.add_library_task("send_to_kindle", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::vector<std::int64_t> ids = TRY(args.required<std::vector<std::int64_t>>("ids"));
    std::vector<BookRecord> books = TRY(jobs.run([&](Library& library) { return books_for_delivery(library, ids); }));
    auto work = WorkFolder::create(kKindleWorkFolderPrefix);
    if (!work.ok()) return fail(work.error().display());
    auto copies = write_kindle_copy(books, work->path());
    if (!copies.ok()) return fail(copies.error().display());
    if (copies->files.empty() && !copies->warnings.empty()) return fail(joined_warnings(*copies));
    Json answer = Json::object();
    answer["app_missing"] = true;
    answer["sent"] = 0;
    std::vector<std::string> warnings = copies->warnings;
    warnings.insert(warnings.end(), copies->notes.begin(), copies->notes.end());
    answer["warnings"] = warnings;
    return answer;
  });

  for (const char* name : {"amazons_app_installed", "open_amazons_app"})
    registry.add(name, CommandMode::Task, [](const CommandCall&) -> CommandResult { return CommandAnswer(false); });
}

}  // namespace kesta::app
