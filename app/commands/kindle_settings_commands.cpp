// kindle_settings, save_kindle_settings and remember_reader_drive: the library's Kindle
// and e-reader settings in kindle.json; kindle_mail_password, whether the keyring keeps
// the mail account's password. The library lock is held only to learn the
// library's folder (and, for a remembered drive, around its read and rewrite); every
// writer of the file goes through its own write lock (core/ereader/kindle_settings.h).
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/kindle_settings_save.h"
#include "app/commands/library_delivery.h"
#include "app/commands/library_job.h"
#include "app/kindle_mail/mail_password.h"
#include "app/shell/command_registry.h"
#include "core/ereader/kindle_settings.h"

namespace kesta::app {

namespace {

Result<std::filesystem::path, std::string> folder_of_library(const LibraryJobs& jobs) {
  return jobs.run([](Library& library) { return settings_folder(library); });
}

}  // namespace

void register_kindle_settings_commands(CommandRegistry& registry) {
  // The settings as compact JSON: reader, drive, method, mail, kesta; the defaults when
  // the library has no kindle.json.
  registry.add_library_task("kindle_settings", [](const CommandArgs&, const LibraryJobs& jobs) -> CommandResult {
    std::filesystem::path folder = TRY(folder_of_library(jobs));
    auto settings = read_kindle_settings(folder);
    if (!settings.ok()) return fail(settings.error().display());
    return kindle_settings_to_value(*settings);
  });

  // null once the settings passed their checks and were written.
  registry.add_library_task("save_kindle_settings",
                            [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
                              KindleSettings settings = TRY(args.required<KindleSettings>("settings"));
                              std::optional<std::string> password = TRY(args.optional<std::string>("password"));
                              std::filesystem::path folder = TRY(folder_of_library(jobs));
                              TRY(save_kindle_settings_task(folder, settings, password.value_or("")));
                              return CommandAnswer(nullptr);
                            });

  // "kept", "absent" or "unknown": whether a password is kept for this user name and
  // server, looked at without a keyring prompt, for the settings' password field only.
  registry.add("kindle_mail_password", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::string username = TRY(call.args().required<std::string>("username"));
    std::string host = TRY(call.args().required<std::string>("host"));
    return Json(std::string(kept_password_name(kept_mail_password(username, host))));
  });

  // Stores the name of the drive the user picked as their e-reader, unchanged.
  registry.add_library_task(
      "remember_reader_drive", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
        std::string name = TRY(args.required<std::string>("name"));
        TRY(jobs.run([&](Library& library) -> CoreResult<void> {
          std::filesystem::path folder = TRY(settings_folder(library));
          return update_kindle_settings(folder, [&](KindleSettings& settings) { settings.drive = name; });
        }));
        return CommandAnswer(nullptr);
      });
}

}  // namespace kesta::app
