// kesta-picture-keeper: the process between the program and a drawing child. The program
// never runs the drawing child itself; it runs this keeper (inside bubblewrap's namespaces,
// or alone where the system refuses them), which sets the child's confinement from outside
// before the child's first instruction, so the confinement holds for whatever the child
// runs, a decoder taken over by a cover included, and which ends every process the child
// started when the child ends, when the keeper is told to end (SIGTERM), or when the program
// that started it dies (its death signal is SIGTERM, which it takes as that word).
//
//     kesta-picture-keeper [--processes N] [--user UID] [--read PATH]... [--landlock] [--no-writes] -- PROGRAM ARGS...
//     kesta-picture-keeper --guard -- BWRAP ARGS...
//
// Always: a session of its own where it can make one (no controlling terminal to type into),
// no capability of any kind (effective, permitted, inheritable, ambient, nor in the bounding
// set where the keeper may drop them), an environment of PATH alone, no new privileges, and
// a seccomp filter that refuses every new socket (of any family; io_uring, which could make
// one past the filter, is refused too), leaving the process group or session (so a group
// kill reaches every descendant), tracing and reading or writing other processes' memory,
// namespaces, keys, BPF and performance counters; any change to another process (its
// priority, limits, processors, I/O priority, scheduling; a signal to any process but the
// child itself or its own process group); any change to a file's metadata (mode, owner,
// extended attributes, times) or its length by name; and typing into a terminal.
// --processes N: at most N processes of the child's user beyond those the user has when the
// child starts (counted in /proc where the keeper sees it; inside a user namespace of its
// own, where /proc is not mounted, that user has no others). --user UID: started as root,
// the child runs as UID (and its group), a user no other process has: the kernel counts no
// limit of processes for root, and root's files and processes are not the child's.
// --landlock: the child may only read and run what is under the --read paths and write
// nothing but /dev/null (Landlock), nor signal or reach any process outside its own domain
// where the kernel can scope them (ABI 6); used where no mount namespace hides the rest of
// the files. Where Landlock cannot be made, the keeper runs nothing (status 127): a
// confinement that says it holds the files must. The keeper is a subreaper: a child's
// descendant that left it (a double fork) comes back to it, and it kills them all.
// --no-writes: where no Landlock bounds the paths, the filter refuses opening any file for
// writing and making, removing, renaming or linking any (the child reads what its user can,
// and changes nothing).
// KESTA_PICTURE_KEEPER_LANDLOCK (tests only): `missing` makes the keeper act as on a kernel
// without Landlock, a number as on one whose newest ABI is that number.
// --guard: outside bubblewrap, nothing of the above but the subreaper and the death signal
// (bubblewrap, run as root, needs root's capabilities to make its namespaces): bubblewrap's
// first process in its namespaces waits, during its set-up, for a parent that may die (the
// program killed then) before its own death signal is armed; it comes back to the guard,
// which kills it with whatever else is left when bubblewrap or the program ends.
// Exit: the child's exit status, or the child's death signal raised again on itself (as a
// namespace's first process, which its own signal does not end, the status 128 + it).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace {

constexpr int kNotRun = 127;

// The ruleset attribute of the newest ABI this keeper knows (fs, net, scoped); the kernel
// is given only as much of it as its ABI reads.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

int landlock_abi() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) return 0;
  // The tests take every branch on one kernel: as if Landlock were missing, or older.
  if (const char* pretend = std::getenv("KESTA_PICTURE_KEEPER_LANDLOCK")) {
    if (std::string_view(pretend) == "missing") return 0;
    const long asked = std::atol(pretend);
    if (asked > 0 && asked < abi) abi = asked;
  }
  return static_cast<int>(abi);
}

// A ruleset that lets the child read and run what is under `reads`, and nothing else.
// -1 where the kernel has no Landlock.
int read_only_ruleset(const std::vector<std::string>& reads) {
  const int abi = landlock_abi();
  if (abi < 1) return -1;
  std::uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // every right of ABI 1
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  RulesetAttr attr{handled, 0, 0};
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size = sizeof attr;
  }
  int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return -1;
  const std::uint64_t read = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  for (const std::string& path : reads) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) continue;  // a folder this system does not have
    struct stat info {};
    landlock_path_beneath_attr beneath{};
    // A file's rule may hold only a file's rights.
    beneath.allowed_access = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)
                                 ? read
                                 : (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE);
    beneath.parent_fd = fd;
    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    ::close(fd);
  }
  // Writing to /dev/null writes nothing, and programs open it for their streams.
  int null = ::open("/dev/null", O_PATH | O_CLOEXEC);
  if (null >= 0) {
    landlock_path_beneath_attr beneath{LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE, null};
    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    ::close(null);
  }
  return ruleset;
}

// Adds to `filter` a refusal of `name` (when this system knows it) where `compared` hold.
bool refuse(scmp_filter_ctx filter, const char* name, std::initializer_list<scmp_arg_cmp> compared = {}) {
  const int number = ::seccomp_syscall_resolve_name(name);
  if (number == __NR_SCMP_ERROR) return true;
  return ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), number, static_cast<unsigned>(compared.size()),
                                  compared.begin()) == 0;
}

// Nothing outside the child changes by its hand: no process but itself is re-prioritised,
// limited, moved to other processors or signalled (with no namespace of processes, every
// process of the user is in reach, and a signal scope needs Landlock's sixth ABI), no
// file's metadata changes (Landlock bounds paths, never a mode, an owner, an extended
// attribute or a time), no file is cut short by its name (Landlock's truncate right is of
// its third ABI), and nothing is typed into a terminal. `self` is the child's process id.
// Calls that name a process pass only with 0, the caller itself, as the C library makes
// them (nice, setrlimit, sched_setaffinity); a signal passes only to the child itself (the
// C library's raise and abort name the caller). A descendant's raise is refused, and its
// abort ends it by a fault instead; the child ends a descendant by ending itself (the
// keeper then ends everything below it) or by closing what it reads from.
bool refuse_reaching_outside(scmp_filter_ctx filter, pid_t self) {
  const auto own = static_cast<scmp_datum_t>(self);
  bool made = true;
  made = made && refuse(filter, "setpriority", {SCMP_A0(SCMP_CMP_NE, PRIO_PROCESS)});
  made = made && refuse(filter, "setpriority", {SCMP_A1(SCMP_CMP_NE, 0)});
  for (const char* name : {"prlimit64", "sched_setaffinity", "sched_setscheduler", "sched_setparam", "sched_setattr",
                           "migrate_pages", "move_pages"})
    made = made && refuse(filter, name, {SCMP_A0(SCMP_CMP_NE, 0)});
  constexpr scmp_datum_t kIoprioWhoProcess = 1;
  made = made && refuse(filter, "ioprio_set", {SCMP_A0(SCMP_CMP_NE, kIoprioWhoProcess)});
  made = made && refuse(filter, "ioprio_set", {SCMP_A1(SCMP_CMP_NE, 0)});
  for (const char* name : {"kill", "tkill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
    made = made && refuse(filter, name, {SCMP_A0(SCMP_CMP_NE, own)});
  for (const char* name : {"pidfd_send_signal", "process_madvise", "process_mrelease"})
    made = made && refuse(filter, name);
  for (const char* name :
       {"chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat", "setxattr", "lsetxattr", "fsetxattr",
        "removexattr", "lremovexattr", "fremovexattr", "utime", "utimes", "utimensat", "futimesat", "truncate"})
    made = made && refuse(filter, name);
  // Calls newer than this libseccomp's table, by their number (the same on every
  // architecture that has them).
  for (int number : {452 /* fchmodat2 */, 463 /* setxattrat */, 466 /* removexattrat */}) {
    made = made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) == 0;
  }
  for (unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
    made = made && refuse(filter, "ioctl", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFU, request)});
  return made;
}

// Where no Landlock bounds the paths: no file is made, written, cut, removed, renamed or
// linked by the child's hand, whoever's it is (another process's memory through /proc
// included). A file opened for reading only, and the streams the child was handed, are
// all it has; the filter reads the flags an open is asked with, never its path.
bool refuse_writing_files(scmp_filter_ctx filter) {
  bool made = true;
  for (const scmp_datum_t flag :
       {static_cast<scmp_datum_t>(O_WRONLY), static_cast<scmp_datum_t>(O_RDWR), static_cast<scmp_datum_t>(O_CREAT),
        static_cast<scmp_datum_t>(O_TRUNC), static_cast<scmp_datum_t>(O_APPEND)}) {
    made = made && refuse(filter, "open", {SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)});
    made = made && refuse(filter, "openat", {SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)});
  }
  // openat2 passes its flags in memory the filter cannot read: refused, as the C library
  // opens with openat.
  const int openat2 = ::seccomp_syscall_resolve_name("openat2");
  if (openat2 != __NR_SCMP_ERROR) made = made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), openat2, 0) == 0;
  for (const char* name : {"creat", "unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat",
                           "rmdir", "link", "linkat", "symlink", "symlinkat", "mknod", "mknodat"})
    made = made && refuse(filter, name);
  return made;
}

bool load_filter(pid_t self, bool no_writes) {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  bool made = true;
  for (const char* name : {"socket",
                           "socketpair",
                           "setsid",
                           "setpgid",
                           "ptrace",
                           "process_vm_readv",
                           "process_vm_writev",
                           "io_uring_setup",
                           "io_uring_enter",
                           "io_uring_register",
                           "unshare",
                           "setns",
                           "mount",
                           "pivot_root",
                           "keyctl",
                           "add_key",
                           "request_key",
                           "bpf",
                           "perf_event_open",
                           "userfaultfd",
                           "kcmp",
                           "pidfd_getfd"}) {
    int number = ::seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) continue;
    made = made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) == 0;
  }
  // What the child writes must count against its bounds, and nothing it writes may outlive
  // it: a memfd is RAM no address-space limit sees, SysV shared memory, semaphores and
  // message queues are held by the IPC namespace (the host's one under --landlock) after
  // their maker ends, and POSIX message queues likewise. ("ipc" is the old multiplexer of
  // the SysV calls where the architecture has one.) Changing a file's mode, owner or times,
  // which a child of root would own in bubblewrap's binds of the host's devices, is
  // refused below with every other change to what is outside the child.
  for (const char* name : {"memfd_create", "memfd_secret", "shmget", "shmat", "shmctl", "semget", "semop", "semtimedop",
                           "semctl", "msgget", "msgsnd", "msgrcv", "msgctl", "ipc", "mq_open"}) {
    int number = ::seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) continue;
    made = made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) == 0;
  }
  // A process made with namespaces of its own would leave the filter's intent behind; a
  // plain fork or a thread passes.
  const int clone = ::seccomp_syscall_resolve_name("clone");
  for (std::uint64_t flag :
       {CLONE_NEWNS, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWCGROUP}) {
    made = made &&
           ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), clone, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  }
  // clone3 passes its flags in memory the filter cannot read: refused, so the C library
  // falls back to clone.
  const int clone3 = ::seccomp_syscall_resolve_name("clone3");
  if (clone3 != __NR_SCMP_ERROR) made = made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), clone3, 0) == 0;
  made = made && refuse_reaching_outside(filter, self);
  if (no_writes) made = made && refuse_writing_files(filter);
  made = made && ::seccomp_load(filter) == 0;
  ::seccomp_release(filter);
  return made;
}

// The tasks (threads included: the kernel's count of processes counts them) of the real
// user `uid` that this process can see in /proc: none where /proc is not mounted.
long tasks_of(uid_t uid) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  long count = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string status = std::string("/proc/") + entry->d_name + "/status";
    const int fd = ::open(status.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[2048];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    buffer[got] = '\0';
    const char* uid_line = std::strstr(buffer, "\nUid:\t");
    const char* threads = std::strstr(buffer, "\nThreads:\t");
    if (uid_line == nullptr || threads == nullptr) continue;
    if (static_cast<uid_t>(std::strtoul(uid_line + 6, nullptr, 10)) == uid) count += std::atol(threads + 10);
  }
  ::closedir(proc);
  return count;
}

// Drops every capability: the bounding set where the keeper may (CAP_SETPCAP, as root), the
// ambient set, then the effective, permitted and inheritable ones. False when one is left.
bool drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct held[2]{};
  if (::syscall(SYS_capget, &header, held) != 0) return false;
  if ((held[0].effective & (1U << CAP_SETPCAP)) != 0) {
    for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
      if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    }
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_data_struct none[2]{};
  if (::syscall(SYS_capset, &header, none) != 0) return false;
  __user_cap_data_struct left[2]{};
  if (::syscall(SYS_capget, &header, left) != 0) return false;
  for (const auto& each : left)
    if (each.effective != 0 || each.permitted != 0 || each.inheritable != 0) return false;
  return true;
}

// Started as root with `user` given: the child becomes that user and its group, with no
// supplementary groups. The bounding set is dropped first, while the capability to do so
// is still held; the change of user then clears the rest.
bool become(uid_t user) {
  if (::geteuid() != 0) return true;
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  const auto group = static_cast<gid_t>(user);
  return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 && ::setresuid(user, user, user) == 0 &&
         ::getuid() == user && ::geteuid() == user;
}

// Kills every process left below the keeper (each orphan comes back to it) until none is.
void end_all_below() {
  // As the first process of a namespace of its own (which has no /proc), every other
  // process there is below it, and a signal to all of them reaches no process outside.
  if (::getpid() == 1) {
    for (;;) {
      ::kill(-1, SIGKILL);
      if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
    }
  }
  const std::string children = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  for (;;) {
    int fd = ::open(children.c_str(), O_RDONLY | O_CLOEXEC);
    std::string listed;
    if (fd >= 0) {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) listed.append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
    }
    for (std::size_t at = 0; at < listed.size();) {
      std::size_t end = listed.find(' ', at);
      if (end == std::string::npos) end = listed.size();
      pid_t pid = static_cast<pid_t>(std::atol(listed.substr(at, end - at).c_str()));
      if (pid > 0) ::kill(pid, SIGKILL);
      at = end + 1;
    }
    pid_t reaped = ::waitpid(-1, nullptr, 0);
    if (reaped < 0 && errno == ECHILD) return;
  }
}

[[noreturn]] void end_as(int status) {
  end_all_below();
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    ::signal(signal, SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::raise(signal);
    // The first process of a namespace is not ended by its own signal: its status says it.
    ::_exit(128 + signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kNotRun);
}

}  // namespace

int main(int argc, char** argv) {
  long processes = 0;
  long user = 0;
  bool landlock = false;
  bool no_writes = false;
  bool guard = false;
  std::vector<std::string> reads;
  int at = 1;
  for (; at < argc; ++at) {
    std::string_view word = argv[at];
    if (word == "--") {
      ++at;
      break;
    }
    if (word == "--processes" && at + 1 < argc) {
      processes = std::atol(argv[++at]);
    } else if (word == "--user" && at + 1 < argc) {
      user = std::atol(argv[++at]);
    } else if (word == "--read" && at + 1 < argc) {
      reads.emplace_back(argv[++at]);
    } else if (word == "--landlock") {
      landlock = true;
    } else if (word == "--no-writes") {
      no_writes = true;
    } else if (word == "--guard") {
      guard = true;
    } else {
      return kNotRun;
    }
  }
  if (at >= argc || argv[at][0] != '/' || user < 0) return kNotRun;
  // A session of its own, so that the child has no controlling terminal (its starter may
  // have made it one already). A process group's leader cannot leave its session: it leaves
  // the terminal instead, and the child it starts has none. The filter refuses the
  // terminal's typing either way.
  if (::getsid(0) != ::getpid() && ::setsid() < 0) {
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) {
      ::ioctl(terminal, TIOCNOTTY);
      ::close(terminal);
    }
  }

  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : {SIGTERM, SIGCHLD, SIGHUP, SIGINT}) sigaddset(&watched, signal);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
  // The program's death is a SIGTERM here: a SIGKILL would leave what the child started
  // to init. The program started this keeper with SIGKILL as its death signal, so a program
  // that died before this line has ended the keeper already.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return kNotRun;
  const int ruleset = landlock ? read_only_ruleset(reads) : -1;
  if (landlock && ruleset < 0) return kNotRun;
  const pid_t keeper = ::getpid();

  const pid_t child = ::fork();
  if (child < 0) return kNotRun;
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program file is opened before the change of user: as root, it may lie below a
    // folder only root passes, and is then run by this descriptor (a script keeps it open
    // for its interpreter, as /dev/fd/N).
    const int program = ::open(argv[at], O_RDONLY);
    if (program < 0) ::_exit(kNotRun);
    char start[2] = {};
    if (::pread(program, start, 2, 0) != 2 || start[0] != '#' || start[1] != '!') ::fcntl(program, F_SETFD, FD_CLOEXEC);
    if (user > 0 && !become(static_cast<uid_t>(user))) ::_exit(kNotRun);
    // bubblewrap, which the guard runs, makes its namespaces with root's capabilities where
    // it is started as root.
    if (!guard && !drop_capabilities()) ::_exit(kNotRun);
    // Set after the change of user, which clears it; a keeper that ended before this line
    // has left the child to another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(kNotRun);
    if (processes > 0) {
      const rlim_t allowed = static_cast<rlim_t>(processes + tasks_of(::getuid()));
      const rlimit count{allowed, allowed};
      ::setrlimit(RLIMIT_NPROC, &count);
    }
    if (!guard) {
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(kNotRun);
      if (ruleset >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) ::_exit(kNotRun);
      if (!load_filter(::getpid(), no_writes)) ::_exit(kNotRun);
    }
    // The program's environment (its home, its folders, its session) is none of the child's.
    char path[] = "PATH=/usr/bin:/bin";
    char* environment[] = {path, nullptr};
    ::execve(argv[at], argv + at, environment);
    if (errno == EACCES) ::syscall(SYS_execveat, program, "", argv + at, environment, AT_EMPTY_PATH);
    ::_exit(kNotRun);
  }
  if (ruleset >= 0) ::close(ruleset);
  for (;;) {
    signalfd_siginfo told{};
    if (::read(signals, &told, sizeof told) != static_cast<ssize_t>(sizeof told)) {
      if (errno == EINTR) continue;
      ::kill(child, SIGKILL);
      end_as(W_EXITCODE(kNotRun, 0));
    }
    if (told.ssi_signo == SIGCHLD) {
      int status = 0;
      pid_t reaped;
      while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (reaped == child) end_as(status);
      }
    } else {
      ::kill(child, SIGKILL);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      end_as(status);
    }
  }
}
