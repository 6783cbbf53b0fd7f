#include "app/picture/confinement.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/picture/bounded_child.h"

namespace kesta::picture {

namespace {

namespace fs = std::filesystem;

// Where the keeper and the child's program file are bound inside the empty root: each by
// its own file name in a folder of the keeper's and one of the child's, so that the
// processes are named as the programs are (kesta-picture, not a name of the bind's).
constexpr std::string_view kKeeperFolder = "/run/kesta/keeper/";
constexpr std::string_view kChildFolder = "/run/kesta/child/";
// The processes the child's user may have inside its own user namespace: the child, the
// rsvg-convert it starts and their threads, with room; a fork bomb stops there.
constexpr std::string_view kProcessesInside = "64";

// Folders and files the child reads besides /usr: the loader's cache, the font
// configuration and its cache (rsvg-convert lays out a drawing's text).
constexpr std::string_view kSystemReads[] = {"/etc/ld.so.cache", "/etc/fonts", "/var/cache/fontconfig"};
// The top-level library folders: links into /usr on a merged system, folders elsewhere.
constexpr std::string_view kTopFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

std::string find_keeper() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path beside = self.parent_path() / "kesta-picture-keeper";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
#ifdef KESTA_PICTURE_KEEPER_BUILT_AT
  if (::access(KESTA_PICTURE_KEEPER_BUILT_AT, X_OK) == 0) return KESTA_PICTURE_KEEPER_BUILT_AT;
#endif
  return {};
}

ConfinedCommand in_namespaces(const std::string& bwrap, const std::vector<std::string>& argv) {
  // Every namespace but the network's, which the keeper's filter closes at no cost per
  // picture (see confinement.h).
  // bubblewrap runs under the keeper's guard (see the keeper), and stays in the process group
  // the program made for the child: no --new-session, so the group the program kills holds
  // bubblewrap's first process from its first instruction to its end (the keeper's filter
  // keeps everything after it in that group too). The child reaches no terminal to need a
  // session of its own: its streams are pipes and /dev/null, and its root has no /dev/tty.
  std::vector<std::string> command = {keeper_program(), "--guard", "--", bwrap, "--unshare-user", "--unshare-pid",
                                      "--unshare-ipc", "--unshare-uts", "--unshare-cgroup", "--die-with-parent",
                                      "--cap-drop", "ALL", "--clearenv", "--setenv", "PATH", "/usr/bin:/bin",
                                      "--ro-bind", "/usr", "/usr",
                                      // No /proc (nothing of any process to see) and, of
                                      // /dev, only /dev/null, which programs open for their
                                      // streams (the child opens no device of its own for any
                                      // kind of picture): each mount is time every picture
                                      // pays. It is the host's own node: bubblewrap binds a
                                      // device only read-write (a read-only bind or remount
                                      // of one adds nodev, and it no longer opens), so the
                                      // keeper's filter refuses changing any file's mode,
                                      // owner or times, which a child of root would own here.
                                      "--dev-bind", "/dev/null", "/dev/null"};
  // The keeper is the namespace's first process (no reaper of bubblewrap's between): what
  // the child leaves comes to it, its end ends the namespace, and the processor time the
  // child spent reaches the program through the waits of the keeper and of bubblewrap.
  command.emplace_back("--as-pid-1");
  for (std::string_view top : kTopFolders) {
    std::error_code error;
    const fs::path path(top);
    if (fs::is_symlink(path, error)) {
      command.insert(command.end(), {"--symlink", fs::read_symlink(path, error).string(), std::string(top)});
    } else if (fs::is_directory(path, error)) {
      command.insert(command.end(), {"--ro-bind", std::string(top), std::string(top)});
    }
  }
  for (std::string_view read : kSystemReads)
    command.insert(command.end(), {"--ro-bind-try", std::string(read), std::string(read)});
  const std::string keeper_inside = std::string(kKeeperFolder) + fs::path(keeper_program()).filename().string();
  const std::string child_inside = std::string(kChildFolder) + fs::path(argv[0]).filename().string();
  // The root bubblewrap makes is a tmpfs: left writable, whatever the child wrote there would
  // be RAM that no limit of the child counts. Read-only once the binds are made; the binds
  // below it keep their own modes.
  command.insert(command.end(),
                 {"--ro-bind", keeper_program(), keeper_inside, "--ro-bind", argv[0], child_inside, "--remount-ro", "/",
                  keeper_inside, "--processes", std::string(kProcessesInside), "--", child_inside});
  command.insert(command.end(), argv.begin() + 1, argv.end());
  return {std::move(command), true};
}

ConfinedCommand with_filters(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {keeper_program(), "--landlock", "--read", "/usr"};
  for (std::string_view top : kTopFolders) command.insert(command.end(), {"--read", std::string(top)});
  for (std::string_view read : kSystemReads) command.insert(command.end(), {"--read", std::string(read)});
  // The C library and GLib read these devices (the keeper lets /dev/null be written too);
  // the child's own standard streams are open already.
  for (const char* device : {"/dev/zero", "/dev/urandom"}) command.insert(command.end(), {"--read", device});
  command.insert(command.end(), {"--read", argv[0], "--"});
  command.insert(command.end(), argv.begin(), argv.end());
  return {std::move(command), false};
}

// Whether a child runs at all this way: /usr/bin/true, confined.
bool runs(Confinement way) {
  ConfinedCommand command = confined_command(way, {"/usr/bin/true"});
  if (command.argv.size() == 1) return false;
  ChildBounds bounds;
  bounds.wall = std::chrono::milliseconds(20'000);
  return run_bounded_child(command.argv, "", bounds).ok();
}

}  // namespace

std::string_view describe(Confinement way) {
  switch (way) {
    case Confinement::namespaces:
      return "namespaces of their own (bubblewrap) and a seccomp filter";
    case Confinement::filters:
      return "Landlock and a seccomp filter under a keeping process (no namespaces)";
    case Confinement::none:
      return "nothing but their limits (neither bubblewrap nor the keeper can run here)";
  }
  return "";
}

const std::string& keeper_program() {
  static const std::string found = find_keeper();
  return found;
}

ConfinedCommand confined_command(Confinement way, const std::vector<std::string>& argv) {
  if (argv.empty() || way == Confinement::none || keeper_program().empty()) return {argv, false};
  if (way == Confinement::filters) return with_filters(argv);
  static const std::optional<std::string> bwrap = find_program_absolute("bwrap");
  if (!bwrap) return {argv, false};
  return in_namespaces(*bwrap, argv);
}

Confinement picture_confinement() {
  static const Confinement chosen = [] {
    const char* asked = std::getenv("KESTA_PICTURE_CONFINEMENT");
    const std::string_view wanted = asked != nullptr ? asked : "";
    Confinement way = Confinement::none;
    if (wanted == "none") {
      way = Confinement::none;
    } else if (wanted != "filters" && runs(Confinement::namespaces)) {
      way = Confinement::namespaces;
    } else if (runs(Confinement::filters)) {
      way = Confinement::filters;
    }
    std::fprintf(stderr, "Kesta: cover pictures are drawn in children confined by %.*s\n",
                 static_cast<int>(describe(way).size()), describe(way).data());
    return way;
  }();
  return chosen;
}

}  // namespace kesta::picture
