// kesta-picture-keeper: the process between the program and a drawing child. The program
// never runs the drawing child itself; it runs this keeper (inside bubblewrap's namespaces,
// or alone where the system refuses them), which sets the child's confinement from outside
// before the child's first instruction, so the confinement holds for whatever the child
// runs, a decoder taken over by a cover included, and which ends every process the child
// started when the child ends, when the keeper is told to end (SIGTERM), or when the program
// that started it dies (its death signal is SIGTERM, which it takes as that word).
//
//     kesta-picture-keeper [--processes N] [--read PATH]... [--landlock] -- PROGRAM ARGS...
//     kesta-picture-keeper --guard -- BWRAP ARGS...
//
// Always: no new privileges, and a seccomp filter that refuses every new socket (of any
// family; io_uring, which could make one past the filter, is refused too), leaving the
// process group or session (so a group kill reaches every descendant), tracing and reading
// or writing other processes' memory, namespaces, keys, BPF and performance counters.
// --processes N: at most N processes of the child's user (meant inside a user namespace of
// its own, where that user has no others). --landlock: the child may only read and run
// what is under the --read paths and write nothing but /dev/null (Landlock), nor signal or
// reach any process outside its own domain where the kernel can scope them (ABI 6); used
// where no mount namespace hides the rest of the files. The keeper is a subreaper: a
// child's descendant that left it (a double fork) comes back to it, and it kills them all.
// --guard: outside bubblewrap, nothing of the above but the subreaper and the death signal:
// bubblewrap's first process in its namespaces waits, during its set-up, for a parent that
// may die (the program killed then) before its own death signal is armed; it comes back to
// the guard, which kills it with whatever else is left when bubblewrap or the program ends.
// Exit: the child's exit status, or the child's death signal raised again on itself (as a
// namespace's first process, which its own signal does not end, the status 128 + it).
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
  return abi < 0 ? 0 : static_cast<int>(abi);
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

bool load_filter() {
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
  // their maker ends, and POSIX message queues likewise. Changing a file's mode, owner or
  // times is refused too: the child owns nothing it needs to change, and as root inside
  // bubblewrap it would own the device nodes bound from the host. ("ipc" is the old
  // multiplexer of the SysV calls where the architecture has one.)
  for (const char* name : {
           "memfd_create", "memfd_secret", "shmget", "shmat",    "shmctl",    "semget",    "semop",
           "semtimedop",   "semctl",       "msgget", "msgsnd",   "msgrcv",    "msgctl",    "ipc",
           "mq_open",      "chmod",        "fchmod", "fchmodat", "fchmodat2", "chown",     "fchown",
           "lchown",       "fchownat",     "utime",  "utimes",   "futimesat", "utimensat",
       }) {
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
  made = made && ::seccomp_load(filter) == 0;
  ::seccomp_release(filter);
  return made;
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
  bool landlock = false;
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
    } else if (word == "--read" && at + 1 < argc) {
      reads.emplace_back(argv[++at]);
    } else if (word == "--landlock") {
      landlock = true;
    } else if (word == "--guard") {
      guard = true;
    } else {
      return kNotRun;
    }
  }
  if (at >= argc || argv[at][0] != '/') return kNotRun;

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

  const pid_t child = ::fork();
  if (child < 0) return kNotRun;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (processes > 0) {
      const rlimit count{static_cast<rlim_t>(processes), static_cast<rlim_t>(processes)};
      ::setrlimit(RLIMIT_NPROC, &count);
    }
    if (!guard) {
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(kNotRun);
      if (ruleset >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) ::_exit(kNotRun);
      if (!load_filter()) ::_exit(kNotRun);
    }
    ::execv(argv[at], argv + at);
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
