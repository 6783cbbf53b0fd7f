/*
 * Moves an update from the release server to the installed program. find_update downloads a newer
 * release into ReadyUpdate; from there it is either taken out and installed at once, or installed
 * silently when the program ends. Both roads check for a per-user installation, verify the
 * signature again, stage the package in a fresh private folder and run the installer found inside
 * it. They differ in that the first waits for the installer's exit code and the second only starts
 * it.
 */
#include "app/update/updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/platform/child_process.h"
#include "core/base/core_error.h"
#include "core/crypto/random.h"
#include "core/text/semantic_version.h"

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kUpdaterTimeout{300};

// The package and its installer, written where nobody else can change them before
// they run: a new folder of mode 0700 with a random name.
struct StagedInstaller {
  fs::path package;
  fs::path installer;
};

// O_EXCL makes the call fail if anything already has this name, a symbolic link included, so
// nothing existing is overwritten. A failure partway leaves the partial file behind.
Result<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal interrupted the call before anything was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return fail(path.string() + ": " + os_error_text(error));
    }
    // write may accept fewer bytes than asked: if 4096 of 10000 go out, the next round starts at
    // offset 4096 with 5904 left.
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(path.string() + ": " + os_error_text(errno));
  return {};
}

Result<StagedInstaller, std::string> stage_installer(const HeldUpdate& update) {
  // The version names the package's file: only a plain semantic version may.
  if (!parse_semantic_version(update.release.version)) {
    return fail("the version " + update.release.version + " cannot name a file");
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) return fail("no temporary folder: " + error.message());
  fs::path folder = temp / ("kesta-update-" + new_uuid_v4());
  // mkdir fails when the name exists, so success means that the folder is new and was created by
  // this call.
  if (::mkdir(folder.c_str(), 0700) != 0) return fail(folder.string() + ": " + os_error_text(errno));
  StagedInstaller staged{folder / ("Kesta-" + update.release.version + "-update.tar.gz"), folder / "install"};
  TRY(write_new_file(staged.package, update.package));
  // Naming the member extracts only "install"; the rest of the archive stays packed, and the
  // installer receives the package's path as an argument.
  int code = TRY(platform::run_program({"tar", "-xzf", staged.package.string(), "-C", folder.string(), "install"}));
  if (code != 0) return fail(std::string("the package holds no installer"));
  return staged;
}

std::vector<std::string> installer_arguments(const StagedInstaller& staged, const fs::path& program, bool silent) {
  std::vector<std::string> argv{staged.installer.string(), "--update"};
  if (silent) argv.emplace_back("--silent");
  // The order matters to the installer's command line: options first, then the package, then the
  // folder that holds the running program.
  argv.push_back(staged.package.string());
  argv.push_back(program.parent_path().string());
  return argv;
}

std::optional<fs::path> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative path is ignored, as the XDG base directory rules ask, and the search goes on with
  // HOME.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace

Result<std::optional<FoundUpdate>, std::string> find_update(Updates& updates) {
  std::lock_guard lock(updates.ready.mutex);
  Updater updater = TRY(Updater::build(updates.settings, kUpdaterTimeout));
  std::optional<ReleaseRecord> release = TRY(updater.check(updates.running_version));
  if (!release) {
    // Nothing newer is offered any more, so an update held from an earlier check is dropped and
    // will not be installed at exit.
    updates.ready.held.reset();
    return std::optional<FoundUpdate>();
  }
  std::string version = release->version;
  std::optional<HeldUpdate>& held = updates.ready.held;
  // A version already held is not downloaded again: with 1.4.0 held, a second check that finds
  // 1.4.0 goes straight to the answer, while 1.5.0 replaces it.
  if (!held || held->release.version != version) {
    // A failed download keeps the update held before.
    std::string package = TRY(updater.download(*release));
    held = HeldUpdate{std::move(*release), std::move(package)};
  }
  return std::optional<FoundUpdate>(FoundUpdate{std::move(version), installed_per_user(updates.program)});
}

std::optional<HeldUpdate> take_held_update(Updates& updates) {
  std::lock_guard lock(updates.ready.mutex);
  std::optional<HeldUpdate> taken = std::move(updates.ready.held);
  // Moving out of an optional leaves it holding a moved-from value, so it has to be emptied
  // explicitly or the next check would still see an update held.
  updates.ready.held.reset();
  return taken;
}

Result<void, std::string> install_update_now(const Updates& updates, const HeldUpdate& update) {
  if (!installed_per_user(updates.program)) {
    return fail(std::string("Kesta can only update itself when it was installed for this user."));
  }
  Updater updater = TRY(Updater::build(updates.settings, kUpdaterTimeout));
  // Works on the bytes in memory just before they are written out, so what is staged is what was
  // checked.
  TRY(updater.verify(update.release, update.package));
  StagedInstaller staged = TRY(stage_installer(update));
  int code = TRY(platform::run_program(installer_arguments(staged, updates.program, false)));
  if (code != 0) return fail("The installer failed with exit code " + std::to_string(code) + ".");
  return {};
}

void install_at_exit(Updates& updates) {
  std::unique_lock lock(updates.ready.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a check or an install is under way: never wait for it
  std::optional<HeldUpdate> update = std::move(updates.ready.held);
  updates.ready.held.reset();
  if (!update || !installed_per_user(updates.program)) return;
  // The lambda gives TRY a Result to return into, so a failure in any step ends up in started and
  // is printed below instead of leaving this void function.
  auto started = [&]() -> Result<void, std::string> {
    Updater updater = TRY(Updater::build(updates.settings, kUpdaterTimeout));
    TRY(updater.verify(update->release, update->package));
    StagedInstaller staged = TRY(stage_installer(*update));
    return platform::start_program(installer_arguments(staged, updates.program, true));
  }();
  if (!started) std::fprintf(stderr, "the update was not installed: %s\n", started.error().c_str());
}

bool installed_per_user(const fs::path& program) {
  std::optional<fs::path> base = data_home();
  if (!base || program.empty() || !program.has_parent_path()) return false;
  std::error_code error;
  // symlink_status does not follow links, so a symbolic link named "uninstall" does not count as
  // the regular file.
  fs::file_status beside = fs::symlink_status(program.parent_path() / "uninstall", error);
  if (error || !fs::is_regular_file(beside)) return false;
  // Resolves "." and ".." by text alone, without touching the disk, so that a path such as
  // share/../bin is not taken to lie inside share.
  fs::path inside = program.lexically_normal();
  fs::path outer = base->lexically_normal();
  auto at = inside.begin();
  // Comparing part by part keeps /home/u/.local/share-old from passing as inside
  // /home/u/.local/share, which a plain text prefix would allow.
  for (const fs::path& part : outer) {
    if (part.empty()) continue;  // the empty last part of a folder written with a trailing "/"
    if (at == inside.end() || *at != part) return false;
    ++at;
  }
  // Something must remain after the base folder, so the base folder itself is not inside.
  return at != inside.end();
}

}  // namespace kesta::app
