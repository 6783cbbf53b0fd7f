// What the files of the reader layer share and nothing else includes: reader_layer.cpp
// (the library's and the reader page's operations, closing, the waiting frame),
// reader_panes.cpp (the reader's views and the ready pane), reader_watch.cpp (the
// watch of the reader's process) and reader_keys.cpp (Esc, the Close button and the
// deadlines of leaving). Main thread only.
#pragma once

#include <glib.h>

#include <functional>

namespace kesta::platform::gtk {

// The ready pane is made this long after the library's page has loaded, or a reader
// closed: the web process it starts does not compete with what the library does then.
constexpr guint kPrepareDelayMs = 1500;

// Runs a function on the main loop later, never at once: post_to_main, called on the
// main thread, runs it before it answers.
void later(std::function<void()> work);

}  // namespace kesta::platform::gtk
