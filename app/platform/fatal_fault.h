// A fault nobody can answer (an exception that escaped our code outside any command)
// ends the program the one way the program ends on a fatal error: one line on standard
// error and exit code 101, never an abort. guard_main() wraps the whole run,
// Guarded<callback>::call wraps each callback that the window system's C code calls,
// and the terminate handler catches what escapes a thread of our own.
// Any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kesta::platform {

inline constexpr int kFatalExitCode = 101;

// Writes "{what}: {the fault}" as one line on standard error and ends the process at
// once with 101 (no destructors or exit handlers run: the state is not to be trusted).
[[noreturn]] void end_with_fault(std::string_view what, std::exception_ptr fault);

// Makes an exception that nothing caught (in any thread) end the program as above.
void end_with_fault_on_terminate();

// Runs the program's body; an exception escaping it ends the process as above.
template <class Body>
[[noreturn]] void guard_main(Body&& body) noexcept {
  end_with_fault_on_terminate();
  try {
    body();
  } catch (...) {
    end_with_fault("Kesta failed fatally", std::current_exception());
  }
  end_with_fault("Kesta failed fatally", nullptr);
}

// The C entry point of a callback: the same function, with a fault ending the program
// here rather than unwinding through the window system's frames.
//   g_signal_connect(view, "close", G_CALLBACK(Guarded<on_view_close>::call), host);
template <auto Callback>
struct Guarded;

template <class R, class... Args, R (*Callback)(Args...)>
struct Guarded<Callback> {
  static R call(Args... args) noexcept {
    try {
      return Callback(args...);
    } catch (...) {
      end_with_fault("a window callback failed fatally", std::current_exception());
    }
  }
};

}  // namespace kesta::platform
