#include "app/picture/confinement.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
// Started as root, each child runs as a user of its own, numbered from here: a user no other
// process has (so that a limit of processes binds it, which the kernel never does for root,
// and no file or process of root's is its own). The numbers lie far above the ranges
// systems give to people, services and containers' mapped users, and need no account.
constexpr std::uint32_t kChildUsers = 0x60000000;
constexpr std::uint32_t kChildUsersPerProgram = 4096;

// Folders and files the child reads besides /usr: the loader's cache, the font
// configuration and its cache (rsvg-convert lays out a drawing's text).
constexpr std::string_view kSystemReads[] = {"/etc/ld.so.cache", "/etc/fonts", "/var/cache/fontconfig"};
// The folders the binds are made in, parents first.
constexpr std::string_view kBindFolders[] = {
    "/dev", "/etc", "/var", "/var/cache", "/run", "/run/kesta", "/run/kesta/keeper", "/run/kesta/child"};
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

// The keeper's limits for one child: its processes and, started as root, its own user: the
// program's id and a turn of its own, so that children running at once differ (a child
// lives far shorter than the program's next 4,096 children take to start).
// Whether `id` is a user and a group this process's user namespace has (every id, in the
// system's own namespace; a few, in a container's). True where the maps cannot be read.
bool mapped_here(std::uint32_t id) {
  for (const char* file : {"/proc/self/uid_map", "/proc/self/gid_map"}) {
    std::ifstream map(file);
    if (!map) return true;
    bool found = false;
    std::uint64_t inside = 0, outside = 0, count = 0;
    while (map >> inside >> outside >> count) found = found || (id >= inside && id - inside < count);
    if (!found) return false;
  }
  return true;
}

std::vector<std::string> keeper_limits() {
  std::vector<std::string> limits = {"--processes", std::string(kProcessesInside)};
  // In a namespace whose map leaves the children's users out, the child stays root, without
  // any capability.
  static const bool users_mapped =
      mapped_here(kChildUsers) && mapped_here(kChildUsers + 0x10000U * kChildUsersPerProgram - 1);
  if (::geteuid() == 0 && users_mapped) {
    static std::atomic<std::uint32_t> turn{0};
    const std::uint32_t program = static_cast<std::uint32_t>(::getpid()) % 0x10000U;
    const std::uint32_t user = kChildUsers + program * kChildUsersPerProgram + turn++ % kChildUsersPerProgram;
    limits.insert(limits.end(), {"--user", std::to_string(user)});
  }
  return limits;
}

ConfinedCommand in_namespaces(const std::string& bwrap, const std::vector<std::string>& argv) {
  // Every namespace but the network's, which the keeper's filter closes at no cost per
  // picture (see confinement.h). Started as root, no user namespace: in one, the child
  // would still be root to the kernel, whose limit of processes never binds root; the
  // keeper keeps root's capabilities to make the child a user of its own, without any.
  // bubblewrap runs under the keeper's guard (see the keeper), and stays in the process group
  // the program made for the child: no --new-session, so the group the program kills holds
  // bubblewrap's first process from its first instruction to its end (the keeper's filter
  // keeps everything after it in that group too). The child reaches no terminal: the program
  // started its group in a session of its own, its streams are pipes and /dev/null, and its
  // root has no /dev/tty.
  std::vector<std::string> command = {keeper_program(), "--guard", "--", bwrap};
  if (::geteuid() != 0) command.insert(command.end(), {"--unshare-user", "--cap-drop", "ALL"});
  command.insert(command.end(),
                 {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup", "--die-with-parent",
                  "--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--ro-bind", "/usr", "/usr"});
  // The child's user (another than root, started as root) must pass the folders the binds
  // below are made in, which bubblewrap makes for their maker alone.
  if (::geteuid() == 0) {
    for (std::string_view folder : kBindFolders)
      command.insert(command.end(), {"--perms", "0755", "--dir", std::string(folder)});
  }
  // No /proc (nothing of any process to see) and, of /dev, only /dev/null, which programs
  // open for their streams (the child opens no device of its own for any kind of picture):
  // each mount is time every picture pays. It is the host's own node: bubblewrap binds a
  // device only read-write (a read-only bind or remount of one adds nodev, and it no longer
  // opens), so the keeper's filter refuses changing any file's mode, owner or times, which a
  // child of root would own here.
  command.insert(command.end(), {"--dev-bind", "/dev/null", "/dev/null"});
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
  command.insert(command.end(), {"--ro-bind", keeper_program(), keeper_inside, "--ro-bind", argv[0], child_inside,
                                 "--remount-ro", "/", keeper_inside});
  const std::vector<std::string> limits = keeper_limits();
  command.insert(command.end(), limits.begin(), limits.end());
  command.insert(command.end(), {"--", child_inside});
  command.insert(command.end(), argv.begin() + 1, argv.end());
  return {std::move(command), true};
}

// The keeper alone; with Landlock unless `landlock` is false (where it cannot be made).
ConfinedCommand with_filters(const std::vector<std::string>& argv, bool landlock) {
  std::vector<std::string> command = {keeper_program()};
  const std::vector<std::string> limits = keeper_limits();
  command.insert(command.end(), limits.begin(), limits.end());
  if (!landlock) {
    // Nothing bounds the paths: the filter keeps every file as it is.
    command.insert(command.end(), {"--no-writes", "--"});
    command.insert(command.end(), argv.begin(), argv.end());
    return {std::move(command), false};
  }
  command.insert(command.end(), {"--landlock", "--read", "/usr"});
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
    case Confinement::filter_alone:
      return "a seccomp filter under a keeping process (no namespaces, and no Landlock: they may read what this "
             "user can, and write no file)";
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
  if (way == Confinement::filters || way == Confinement::filter_alone)
    return with_filters(argv, way == Confinement::filters);
  static const std::optional<std::string> bwrap = find_program_absolute("bwrap");
  if (!bwrap) return {argv, false};
  return in_namespaces(*bwrap, argv);
}

Confinement strongest_confinement() {
  const char* asked = std::getenv("KESTA_PICTURE_CONFINEMENT");
  const std::string_view wanted = asked != nullptr ? asked : "";
  if (wanted == "none") return Confinement::none;
  if (wanted != "filters" && runs(Confinement::namespaces)) return Confinement::namespaces;
  if (runs(Confinement::filters)) return Confinement::filters;
  if (runs(Confinement::filter_alone)) return Confinement::filter_alone;
  return Confinement::none;
}

Confinement picture_confinement() {
  static const Confinement chosen = [] {
    const Confinement way = strongest_confinement();
    std::fprintf(stderr, "Kesta: cover pictures are drawn in children confined by %.*s\n",
                 static_cast<int>(describe(way).size()), describe(way).data());
    return way;
  }();
  return chosen;
}

}  // namespace kesta::picture
