/*
 * Turns a fault into one line on standard error and ends the process, with the terminate handler
 * taking the same path as direct callers.
 */
#include "app/platform/fatal_fault.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace kesta::platform {

namespace {

std::string fault_text(std::exception_ptr fault) {
  // guard_main passes null when the body returns without throwing.
  if (!fault) return "the program's run ended";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of an unknown kind";
  }
}

}  // namespace

void end_with_fault(std::string_view what, std::exception_ptr fault) {
  std::string line(what);
  line += ": ";
  line += fault_text(fault);
  // One line, whatever the fault's text holds.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  // _exit flushes no stdio buffers, so output still waiting in stdout would be lost.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  _exit(kFatalExitCode);
}

void end_with_fault_on_terminate() {
  std::set_terminate([] {
    std::exception_ptr fault = std::current_exception();
    // Terminate also runs without an exception, as when a joinable std::thread is destroyed; a
    // null fault would read as a normal end.
    if (!fault) fault = std::make_exception_ptr(std::logic_error("terminate called without an active exception"));
    end_with_fault("Kesta failed fatally", fault);
  });
}

}  // namespace kesta::platform
