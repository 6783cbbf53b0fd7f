// Threads for work nobody waits on (tidying caches after the library opens, say): such
// work must not take the processor from the window and its web view, above all while
// they start. Any thread may call.
#pragma once

#include <functional>

namespace kesta::platform {

// Runs `work` on a thread of its own at the system's lowest priority; threads the work
// starts inherit that priority. Nobody waits for the thread; the process may end while it
// runs. A system that refuses the priority runs the work at the usual one.
void run_in_background(std::function<void()> work);

}  // namespace kesta::platform
