#include "plugin/hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "core/json/json_decode.h"
#include "core/text/utf8.h"
#include "plugin/child_process.h"

namespace kesta::plugin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Objects of a value built in memory keep their insertion order; the request is written
// with every object's members in byte order of their keys.
Json sorted_keys(const Json& value) {
  if (value.is_object()) {
    std::map<std::string, const Json*> members;
    for (auto it = value.begin(); it != value.end(); ++it) members[it.key()] = &it.value();
    Json sorted = Json::object();
    for (const auto& [key, member] : members) sorted[key] = sorted_keys(*member);
    return sorted;
  }
  if (value.is_array()) {
    Json sorted = Json::array();
    for (const Json& item : value) sorted.push_back(sorted_keys(item));
    return sorted;
  }
  return value;
}

// What one I/O thread ends with.
struct PipeEnd {
  std::string bytes;
  int error = 0;         // errno of a failed read or write
  bool over = false;     // more than the limit arrived
  bool crashed = false;  // the thread ended abnormally
};

// An eventfd that stays readable once signalled: every thread polling it wakes.
class Signal {
 public:
  Signal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool valid() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  void raise() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof one);
  }

 private:
  OwnedFd fd_;
};

// Reads the pipe to its end, up to `limit` bytes; stops early when `stop` is raised,
// and raises `over` when the limit is passed.
void drain(OwnedFd pipe, std::size_t limit, const Signal& stop, const Signal& over_signal, PipeEnd& end) {
  try {
    char buffer[65536];
    while (true) {
      pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        end.error = errno;
        return;
      }
      if (fds[1].revents != 0 && fds[0].revents == 0) return;
      ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
      if (got == 0) return;
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        end.error = errno;
        return;
      }
      if (end.bytes.size() + static_cast<std::size_t>(got) > limit) {
        end.over = true;
        over_signal.raise();
        return;
      }
      end.bytes.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (...) {
    end.crashed = true;
  }
}

// Writes the request and closes the child's input. A closed input (EPIPE) is no error:
// a plug-in may end without reading. SIGPIPE is blocked in this thread only, so a
// write to a closed pipe answers EPIPE instead of ending the program.
void feed(OwnedFd pipe, std::string bytes, const Signal& stop, PipeEnd& end) {
  try {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    fcntl(pipe.get(), F_SETFL, fcntl(pipe.get(), F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd fds[2] = {{pipe.get(), POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        end.error = errno;
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t written = ::write(pipe.get(), bytes.data() + done, bytes.size() - done);
      if (written < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != EPIPE) end.error = errno;
        return;
      }
      done += static_cast<std::size_t>(written);
    }
  } catch (...) {
    end.crashed = true;
  }
}

// The wait's limit in whole milliseconds; 4,294,967,295 ms or more waits without limit.
std::optional<std::chrono::milliseconds> wait_limit(std::chrono::nanoseconds timeout) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds(0)));
  if (ms.count() >= 4294967295LL) return std::nullopt;
  return ms;
}

// The entry as a canonical path inside the canonical folder.
Result<fs::path, PluginError> resolve_entry(const LoadedPlugin& plugin) {
  std::error_code error;
  fs::path folder = fs::canonical(plugin.folder, error);
  if (error) return fail(PluginError::io(os_error_text(error.value())));
  fs::path entry = fs::canonical(folder / plugin.manifest.entry, error);
  if (error) return fail(PluginError::io(os_error_text(error.value())));
  auto [in_folder, in_entry] = std::mismatch(folder.begin(), folder.end(), entry.begin(), entry.end());
  if (in_folder != folder.end())
    return fail(PluginError::manifest("entry '" + plugin.manifest.entry + "' is outside the plugin directory"));
  return entry;
}

std::string over_limit_text(bool standard_error) {
  const std::size_t limit = standard_error ? kPluginStderrLimit : kPluginStdoutLimit;
  return std::string("plugin wrote more than ") + std::to_string(limit >> 20) + " MiB to its standard " +
         (standard_error ? "error" : "output");
}

}  // namespace

std::string plugin_request_bytes(const PluginRequest& request) {
  std::string out = "{\"hook\":";
  append_json_string(out, request.hook);
  out += ",\"payload\":";
  write_json(sorted_keys(request.payload), out);
  out += '}';
  return out;
}

CoreResult<void> decode(JsonValue v, PluginOutput& out) {
  return RecordReader("PluginOutput")
      .required("ok", out.ok)
      .with_default("data", out.data)
      .with_default("message", out.message)
      .read(v);
}

CoreResult<PluginOutput> read_plugin_output(std::string_view bytes) { return decode_json_text<PluginOutput>(bytes); }

PluginError refused_by_plugin(const PluginOutput& output, std::string_view hook) {
  const bool network = output.data.is_object() && output.data.contains("failure") &&
                       output.data.at("failure").is_string() &&
                       output.data.at("failure").get<std::string>() == "network";
  if (network) return PluginError::network(output.message.value_or(std::string(hook) + " could not reach the network"));
  if (output.message) return PluginError::runtime(*output.message);
  return PluginError::runtime(std::string(hook) + " failed without a message");
}

Result<PluginOutput, PluginError> run_plugin_hook(const LoadedPlugin& plugin, Capability capability,
                                                  const PluginRequest& request) {
  if (!plugin.manifest.has(capability)) return fail(PluginError::capability_not_granted(capability));
  if (plugin.manifest.runtime == PluginRuntime::Wasm)
    return fail(PluginError::runtime("wasm runtime not yet wired; use subprocess during development"));
  fs::path program = TRY(resolve_entry(plugin));
  std::string request_bytes = plugin_request_bytes(request);

  Signal stop, over;
  if (!stop.valid() || !over.valid()) return fail(PluginError::io(os_error_text(errno)));
  auto started = ChildProcess::start({program, plugin.folder, plugin.env});
  if (!started.ok()) return fail(PluginError::io(os_error_text(started.error())));
  ChildProcess child = std::move(started).value();

  PipeEnd input, output, errors;
  std::vector<std::thread> threads;
  // The readers count themselves done here, so that the wait for the pipes after the
  // child's exit can have a limit (a thread join cannot).
  struct {
    std::mutex mutex;
    std::condition_variable changed;
    int readers_done = 0;
  } progress;
  auto reader = [&](OwnedFd pipe, std::size_t limit, PipeEnd& end) {
    drain(std::move(pipe), limit, stop, over, end);
    std::lock_guard lock(progress.mutex);
    ++progress.readers_done;
    progress.changed.notify_all();
  };
  // The threads own their pipe ends; they are always joined before this call returns
  // (raising `stop` first when the call gives up on them), so the ends above outlive them.
  auto join_all = [&] {
    for (std::thread& thread : threads)
      if (thread.joinable()) thread.join();
  };
  auto give_up = [&](PluginError error) -> Result<PluginOutput, PluginError> {
    child.end_tree();
    stop.raise();
    join_all();
    return fail(std::move(error));
  };
  try {
    threads.emplace_back(feed, child.take_stdin(), std::move(request_bytes), std::cref(stop), std::ref(input));
    threads.emplace_back(reader, child.take_stdout(), kPluginStdoutLimit, std::ref(output));
    threads.emplace_back(reader, child.take_stderr(), kPluginStderrLimit, std::ref(errors));
  } catch (const std::system_error&) {
    return give_up(PluginError::runtime("could not start the plugin's I/O threads"));
  }

  // The time-out counts from here, with the child and its threads running.
  const auto limit = wait_limit(plugin.timeout);
  const auto started_at = Clock::now();
  int wait_error = 0;
  switch (child.wait(limit, over.fd(), wait_error)) {
    case WaitEnd::Failed:
      return give_up(PluginError::runtime(os_error_text(wait_error)));
    case WaitEnd::TimedOut:
      return give_up(PluginError::runtime("plugin timed out"));
    case WaitEnd::Woken:
      // Only an output over its limit wakes the wait; which one is read once the
      // threads are joined.
      child.end_tree();
      stop.raise();
      join_all();
      return fail(PluginError::runtime(over_limit_text(errors.over && !output.over)));
    case WaitEnd::Exited:
      break;
  }
  const int exit_code = child.reap();
  // What the child left running (a grandchild still holding an output open) is ended
  // now, so its pipes close; the wait for them is still bounded by what is left of the
  // time-out in case a holder escaped the sweep.
  child.end_tree();
  {
    std::unique_lock lock(progress.mutex);
    auto readers_done = [&] { return progress.readers_done == 2; };
    if (limit) {
      if (!progress.changed.wait_until(lock, started_at + *limit, readers_done)) {
        lock.unlock();
        return give_up(PluginError::runtime("plugin timed out"));
      }
    } else {
      progress.changed.wait(lock, readers_done);
    }
  }
  join_all();

  if (output.over || errors.over) return fail(PluginError::runtime(over_limit_text(errors.over && !output.over)));
  if (output.crashed) return fail(PluginError::runtime("plugin output reader panicked"));
  if (output.error != 0) return fail(PluginError::io(os_error_text(output.error)));
  if (errors.crashed) return fail(PluginError::runtime("plugin output reader panicked"));
  if (errors.error != 0) return fail(PluginError::io(os_error_text(errors.error)));
  if (input.crashed) return fail(PluginError::runtime("plugin input writer panicked"));
  if (input.error != 0) return fail(PluginError::io(os_error_text(input.error)));
  if (exit_code != 0) return fail(PluginError::runtime("plugin exited with error: " + lossy_utf8(errors.bytes)));
  auto envelope = read_plugin_output(output.bytes);
  if (!envelope.ok()) return fail(PluginError::json(envelope.error().text));
  return std::move(envelope).value();
}

}  // namespace kesta::plugin
