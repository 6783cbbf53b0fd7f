// The program's updates: the update held in memory (ReadyUpdate), find_update that fills
// it, the install on request and the install at exit, and whether this program is a
// per-user installation (the only kind that updates itself).
//
// ReadyUpdate's mutex is held for a whole find_update (check and download), so two
// checks never download at once; the exit install only tries it. install_update takes
// ReadyUpdate (inside find_update, released), ReadyUpdate again (released at once), then
// the library lock, never two at once. Called from the blocking pool, except
// install_at_exit (the main thread, after the event loop ended).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/update/updater.h"
#include "core/base/result.h"

namespace kesta::app {

struct HeldUpdate {
  ReleaseRecord release;
  std::string package;  // the package's bytes, signature checked
};

struct ReadyUpdate {
  std::mutex mutex;
  std::optional<HeldUpdate> held;
};

// The managed state of updates, one per process, made by run() before the window opens.
struct Updates {
  UpdaterSettings settings;
  std::string running_version;
  // The running program's path as it was started: after an install it names the new
  // program, which a restart starts.
  std::filesystem::path program;
  ReadyUpdate ready;
  // Ends the event loop and starts the program again. Set by run(), where it never
  // returns: the calling thread waits until the process is replaced.
  std::function<void()> restart;
};

// What find_update found: nothing newer, or the held version and whether it installs by
// itself at exit.
struct FoundUpdate {
  std::string version;
  bool by_itself = false;
};

Result<std::optional<FoundUpdate>, std::string> find_update(Updates& updates);

// Takes the held update out, leaving ReadyUpdate empty (waits for a running check).
std::optional<HeldUpdate> take_held_update(Updates& updates);

// Installs the update over the running program and waits for the installer: checks the
// signature again, writes the package into a private folder, takes the package's own
// installer out of it and runs it. Only a per-user installation installs. The program
// is not restarted here.
Result<void, std::string> install_update_now(const Updates& updates, const HeldUpdate& update);

// The exit install: when nothing holds ReadyUpdate and an update is held, a per-user
// installation starts the package's installer for a silent update without waiting.
// Failures are written to standard error ("the update was not installed: {}").
void install_at_exit(Updates& updates);

// Whether the program lies inside $XDG_DATA_HOME (else ~/.local/share), compared folder
// by folder, beside a regular file named "uninstall".
bool installed_per_user(const std::filesystem::path& program);

}  // namespace kesta::app
