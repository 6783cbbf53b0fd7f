// The single-instance guard: one running copy of the program per user. The first copy
// listens on a Unix socket in the user's runtime folder; a later copy connects, hands
// over its arguments and working folder, waits for the first copy's acknowledgement and
// ends. Only connections from the same user are accepted.
//
// Threading: claim() on the starting thread; accept_handover() on the main loop of the
// first copy when listen_fd() is readable.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kesta::platform {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  int listen_fd() const { return listen_fd_; }
  // Stops listening and removes the socket, so that a program started in this
  // process's place can claim the instance. Also done by the destructor.
  void release();
  // Takes one waiting connection and reads what it hands over; nothing when the peer is
  // another user, sends nothing well-formed, or no connection was waiting.
  std::optional<Handover> accept_handover();

 private:
  friend struct InstanceClaim;
  InstanceGuard(int listen_fd, std::filesystem::path socket_path);
  int listen_fd_;
  std::filesystem::path socket_path_;
};

// The outcome of claiming the single instance.
struct InstanceClaim {
  enum class Role {
    First,       // this copy runs; guard listens
    HandedOver,  // another copy runs and took the arguments: end with exit code 0
    Unguarded,   // the guard could not be set up (no runtime folder, …): run without it
  };
  Role role = Role::Unguarded;
  std::shared_ptr<InstanceGuard> guard;
  std::string note;  // why the guard is missing, for Unguarded

  // folder: where the socket lives (normally runtime_folder()).
  static InstanceClaim claim(const std::filesystem::path& folder, const Handover& ours);
};

}  // namespace kesta::platform
