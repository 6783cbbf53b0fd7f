// The program's whole run: the single-instance guard, the commands, the built-in
// configuration (built on a thread with an 8 MiB stack), the window host with the
// setup hook, and the event loop on the main thread. Never returns: the process ends
// with the loop's exit code (0), 0 for a second copy, 101 when start-up fails.
#pragma once

namespace kesta::app {

[[noreturn]] void run(int argc, char** argv);

}  // namespace kesta::app
