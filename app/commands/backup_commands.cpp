// back_up_library and restore_library: the whole library into one backup archive, and
// a backup merged back into the open library. A backup reads the library under its
// lock only while collecting; the archive is written afterwards without the lock, so
// other commands go on meanwhile. A restore opens the backup and reads its manifest
// first, then holds the lock for the rest of its run. Both
// report "backup-progress" events to the page, merged to a few a second.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/library_job.h"
#include "app/progress/emit_progress.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"
#include "core/backup/collect_backup.h"
#include "core/backup/restore_backup.h"
#include "core/backup/write_backup.h"
#include "core/ereader/kindle_settings.h"

namespace kesta::app {

namespace {

std::string text_array(const std::vector<std::string>& items) { return write_json(Json(items)); }

}  // namespace

void register_backup_commands(CommandRegistry& registry) {
  // {"books":n,"bytes":n,"problems":[...]}
  registry.add_library_task("back_up_library", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::string dest = TRY(args.required<std::string>("dest"));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    const AppHandle app = state->app_handle;
    CollectedBackup collected = TRY(jobs.run([&](Library& library) -> CoreResult<CollectedBackup> {
      if (!library.folder) return fail(CoreError::invalid("this library has no folder for settings"));
      // Unreadable or damaged settings are backed up as the defaults, without a word.
      auto kindle = read_kindle_settings(*library.folder);
      Json settings = Json::object();
      settings["kindle"] = kindle_settings_to_value(kindle.ok() ? *kindle : KindleSettings{});
      return collect_backup(library, std::move(settings));
    }));
    ProgressEvents progress(app, kBackupProgressEvent);
    BackupReport report =
        TRY(sentence_of(write_backup_archive(std::move(collected), std::filesystem::path(dest),
                                             [&](std::uint64_t done, std::uint64_t total) { progress(done, total); })));
    progress.finish();
    std::string out = "{\"books\":" + std::to_string(report.books) + ",\"bytes\":" + std::to_string(report.bytes) +
                      ",\"problems\":" + text_array(report.problems) + "}";
    return CommandAnswer::written(std::move(out));
  });

  // {"added":n,"existing":n,"problems":[...]}
  registry.add_library_task("restore_library", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::string path = TRY(args.required<std::string>("path"));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    const AppHandle app = state->app_handle;
    // The backup is opened and its manifest read before the library's lock is taken:
    // other commands go on while a large one is read, and one refused keeps nothing waiting.
    OpenedBackup backup = TRY(sentence_of(open_backup(std::filesystem::path(path))));
    const std::int64_t now = server_now(*app.sync());
    ProgressEvents progress(app, kBackupProgressEvent);
    RestoreReport report = TRY(jobs.run([&](Library& library) {
      return restore_library(library, backup, now,
                             [&](std::uint64_t done, std::uint64_t total) { progress(done, total); });
    }));
    progress.finish();
    std::string out = "{\"added\":" + std::to_string(report.added) +
                      ",\"existing\":" + std::to_string(report.existing) +
                      ",\"problems\":" + text_array(report.problems) + "}";
    return CommandAnswer::written(std::move(out));
  });
}

}  // namespace kesta::app
