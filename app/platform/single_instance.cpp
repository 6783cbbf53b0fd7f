#include "app/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/base/core_error.h"
#include "core/base/process_stat.h"
#include "core/json/json.h"

namespace kesta::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHandover = 1 << 20;
constexpr std::string_view kAcknowledgement = "ok\n";
// How long a copy whose handover went unanswered tries again (200 ms apart) for an ending
// copy's socket to go, before it leaves the copy there be.
constexpr std::chrono::seconds kHandingPatience{30};

// Closes a descriptor when the scope ends, unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int value = fd;
    fd = -1;
    return value;
  }
};

bool make_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeouts(int fd, int seconds) {
  timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> read_to_end(int fd, std::size_t limit) {
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::nullopt;
  }
}

// Whether the process `pid` is ending or gone: a copy killed while one of its threads
// waits on a slow disk keeps its socket listening until that thread returns.
bool ending_or_gone(pid_t pid) {
  char buffer[512];
  std::optional<ProcessStat> stat = read_process_stat(pid, buffer);
  return !stat || stat->ending();
}

enum class Handing {
  NoCopy,     // nobody listens: the socket file, if any, was left by a copy that ended
  Taken,      // a running copy acknowledged the arguments
  Unanswered  // a copy listened but ended without taking them (it was being killed)
};

// Connects to a running first copy and hands over. A copy that accepted the connection
// and is alive is running even if it is too busy to acknowledge in time, so its socket
// is never taken over; one that closes without an acknowledgement, or is ending, took
// nothing.
Handing hand_over(const sockaddr_un& address, const Handover& ours) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return Handing::NoCopy;
  if (connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Handing::NoCopy;
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
  set_timeouts(fd.fd, 5);
  Json message = {{"args", ours.args}, {"cwd", ours.cwd}};
  // File names on Linux need not be UTF-8: such bytes are handed over replaced.
  // A copy that is alive but silent past the wait is busy; it has the arguments or will.
  auto silent = [&] { return known && ending_or_gone(peer.pid) ? Handing::Unanswered : Handing::Taken; };
  if (!write_all(fd.fd, message.dump(-1, ' ', false, Json::error_handler_t::replace)))
    return errno == EAGAIN || errno == EWOULDBLOCK ? silent() : Handing::Unanswered;
  shutdown(fd.fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  for (;;) {
    ssize_t n = recv(fd.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && answer.size() < 64) {
      answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (answer.starts_with(kAcknowledgement)) return Handing::Taken;
    // Ended without a word (closed, reset), or still silent when the wait ran out.
    const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return timed_out ? silent() : Handing::Unanswered;
  }
}

}  // namespace

InstanceGuard::InstanceGuard(int listen_fd, fs::path socket_path)
    : listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::release() {
  if (listen_fd_ >= 0) {
    // The name first: a copy that starts in between finds no socket and makes its own,
    // which this unlink must not remove.
    unlink(socket_path_.c_str());
    close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::optional<Handover> InstanceGuard::accept_handover() {
  Fd fd(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
    return std::nullopt;
  }
  // A copy that connected but stalls must not hold the window's thread for long.
  set_timeouts(fd.fd, 1);
  std::optional<std::string> text = read_to_end(fd.fd, kMaxHandover);
  if (!text) return std::nullopt;
  Handover handover;
  // Read in one pass: the window's thread reads it, and the text may hold many keys.
  auto parsed = read_json(*text, {.allow_duplicate_keys = true});
  if (!parsed.ok()) return std::nullopt;
  try {
    const Json& message = parsed.value();
    for (const Json& arg : message.at("args")) handover.args.push_back(arg.get<std::string>());
    handover.cwd = message.at("cwd").get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  write_all(fd.fd, std::string(kAcknowledgement));
  return handover;
}

InstanceClaim InstanceClaim::claim(const fs::path& folder, const Handover& ours) {
  InstanceClaim result;
  fs::path socket_path = folder / "kesta.sock";
  sockaddr_un address{};
  if (!make_address(socket_path, address)) {
    result.note = "the runtime folder's path is too long for a socket";
    return result;
  }
  // Two copies starting at once take turns: the lock makes "connect, else listen" one step.
  fs::path lock_path = folder / "kesta.lock";
  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0 || flock(lock.fd, LOCK_EX) != 0) {
    result.note = "the instance lock could not be taken: " + os_error_text(errno);
    return result;
  }
  // A copy that is ending (closed a moment ago, killed) may still accept the connection:
  // its socket goes within moments, and then this copy is the first.
  const auto give_up = std::chrono::steady_clock::now() + kHandingPatience;
  for (;;) {
    Handing handing = hand_over(address, ours);
    if (handing == Handing::NoCopy) break;
    if (handing == Handing::Taken || std::chrono::steady_clock::now() > give_up) {
      result.role = Role::HandedOver;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Nobody answered: any socket file left there belongs to a copy that ended.
  unlink(socket_path.c_str());
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.fd, 8) != 0) {
    result.note = "the instance socket could not be opened: " + os_error_text(errno);
    return result;
  }
  chmod(socket_path.c_str(), 0600);
  result.role = Role::First;
  result.guard.reset(new InstanceGuard(listener.release(), socket_path));
  return result;
}

}  // namespace kesta::platform
