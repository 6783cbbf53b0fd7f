// Telling the user that the program cannot start. Standard error alone reaches nobody who
// started the program from the desktop, so the sentence is also shown in a message box
// of the desktop's own, when there is a display to show it on.
// Main thread, before or after the window host ran; blocks until the user closes it.
#pragma once

#include <string>

namespace kesta::platform {

// Shows "Kesta could not start" with the sentence below it in a modal message box with
// one OK button, titled "Kesta could not start", and returns once it is closed. Without
// a display it returns at once, showing nothing.
void show_start_failure(const std::string& sentence);

}  // namespace kesta::platform
