// What the program changes in its own environment at start, while it has one thread and
// before GTK, GIO or WebKit read it; the web processes WebKit starts inherit it.
//
// The toolkit's caches: XDG_CACHE_HOME names a folder of the program's own
// (`<user cache>/Kesta/toolkit`), so that the caches WebKit's sandbox shows the web
// processes (fontconfig's, GStreamer's registry) are the program's own copies and no other
// application's files are in their sight. The program's own files in the user's cache and
// the tools it starts keep the user's folder (core/files/user_cache.h).
//
// The session bus: a session without one (no DBUS_SESSION_BUS_ADDRESS, no `bus` socket in
// $XDG_RUNTIME_DIR) stays without one. GIO and libdbus would otherwise start a bus of
// their own on the X display (dbus-launch) the first time anything asks for the session
// bus (WebKit's accessibility bind, GTK's accessibility bridge, GVfs), and the
// accessibility bus and its registry with it, all of them outliving the program. The
// address is set to "disabled:", which both refuse at once as no bus; the tools the
// program starts keep it too, as they would find no bus of the session either.
#pragma once

#include <filesystem>
#include <optional>

namespace kesta::platform {

inline constexpr const char* kNoSessionBus = "disabled:";

struct SessionEnvironment {
  // The program's own XDG_CACHE_HOME, when the user's cache folder is known.
  std::optional<std::filesystem::path> toolkit_cache;
  // Whether the session had a bus when the program started.
  bool bus = false;
};

// Makes both changes and says what it found. Once, first thing in the program.
SessionEnvironment prepare_session_environment();

// Whether this session has a bus of its own: its address in the environment (not the
// address that says there is none), or the user's bus socket in the runtime folder.
// Any thread.
bool session_bus_known();

}  // namespace kesta::platform
