// The window host: one native window with the system web view, the page served from
// embedded files, custom URL schemes, the command bridge, events to the page, native
// dialogs, file drops and the single-instance hand-over. The page opens the reader with
// the host operation "host:reader.open": a web view of its own, in a web process of its
// own, laid over the library's (reader_bridge.h says what it may call). This header is the whole of
// what the shell knows of it; the GTK + WebKitGTK implementation lives in
// app/platform/gtk/ and nothing outside that folder includes GTK or WebKit.
//
// Threading: create_window_host() and run() on the main thread. emit(), post_to_main()
// and allow_asset_folder() may be called from any thread; everything else on the main
// thread. Callbacks in HostConfig are called on the main thread, except scheme
// handlers, which run on the blocking pool handed in as spawn_blocking.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/page_assets.h"
#include "app/platform/scheme.h"
#include "core/base/result.h"
#include "core/json/json.h"

namespace kesta::platform {

class InstanceGuard;

// The one window and how it opens.
struct WindowSettings {
  std::string label = "main";
  std::string start_page = "index.html";
  std::string title = "Kesta";
  int width = 1240;
  int height = 800;
  int min_width = 820;
  int min_height = 520;
  bool resizable = true;
  bool decorations = true;  // the system's title bar and buttons
  bool maximized = false;
  bool fullscreen = false;
  bool private_browsing = false;
  bool drag_drop = true;  // files dropped on the window reach the page as events
};

// The answer channel of one command. Exactly one of the three is called, once, from
// any thread; the host delivers it to the page on the main loop.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve_json(std::string json_text) = 0;  // a compact JSON text
  virtual void resolve_bytes(std::string bytes) = 0;     // raw bytes (an ArrayBuffer)
  virtual void reject(std::string sentence) = 0;
};

// A command from the page: its name, its argument object, the reply channel.
struct CommandRequest {
  std::string name;
  Json args;
  std::shared_ptr<CommandReply> reply;
};

// Which of the host's own operations the page may call (dialogs, theme, dragging).
// granted: allowed; refused: known but not allowed; anything else is not found.
struct HostPermissions {
  std::string window_label = "main";
  std::vector<std::string> granted;
  std::vector<std::string> refused;
};

class WindowHost;

struct HostConfig {
  std::string application_id;  // reverse-domain identifier
  std::string application_name = "Kesta";
  std::string version;
  WindowSettings window;
  std::string content_security_policy;  // delivered with every HTML page of the page files
  std::vector<PageFile> page_files;
  HostPermissions permissions;
  // Custom schemes besides the page's own and the asset facility (e.g. "book").
  std::vector<std::pair<std::string, AnsweringSchemeHandler>> schemes;
  // Those of them that serve a book's content, answered to the reader's own view only
  // (the library's view and its process never see a book's bytes).
  std::vector<std::string> reader_only_schemes;
  // Runs blocking work (scheme requests, file reads) off the main thread.
  std::function<void(std::function<void()>)> spawn_blocking;
  // Called once the window exists, before the page loads. An error ends start-up.
  std::function<Result<void, std::string>(WindowHost&)> setup;
  // Every command of the page that is not one of the host's own operations.
  std::function<void(CommandRequest)> on_command;
  // A second copy handed over its arguments and working folder.
  std::function<void(WindowHost&, std::vector<std::string>, std::string)> on_second_instance;
  // The listening single-instance guard, watched on the main loop (may be null).
  std::shared_ptr<InstanceGuard> instance_guard;
  bool developer_tools = false;
  bool automation = false;            // allow WebKitWebDriver to drive the window
  bool automation_of_reader = false;  // and the reader's view, a window of its own to it
  // A reader's view made ready ahead, its page loaded and waiting for a book, so that Read
  // shows the book without waiting for a web process to start (one more web process).
  bool reader_ready = true;
  // Start every web process in WebKit's own sandbox (web_sandbox.h says when it can run).
  bool web_sandbox = false;
  std::filesystem::path web_data_folder;  // browser storage (kept between runs)
  std::filesystem::path web_cache_folder;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Sends the event to the page: window.__kestaEvent(name, payload). Any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Runs the function on the main loop. Any thread.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Lets the page load files below this folder through asset://localhost/, scaled
  // copies of its images kept in `thumbnails` when given (asset_scope.h). Any thread.
  virtual Result<void, std::string> allow_asset_folder(const std::filesystem::path& folder,
                                                       const std::optional<std::filesystem::path>& thumbnails) = 0;
  // The folder that holds the program's resources (the executable's folder).
  virtual std::optional<std::filesystem::path> resource_folder() const = 0;
  // Restores the window "main" when minimised and gives it the focus.
  virtual void restore_and_focus(std::string_view label) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Closes the window, which ends the event loop: run() answers 0. Any thread.
  virtual void quit() = 0;
  // Creates the window, runs setup, loads the page and runs the event loop until the
  // window closes. Answers the loop's exit code, or the start-up error's text.
  virtual Result<int, std::string> run() = 0;
};

// The GTK 3 + WebKitGTK 4.1 host. Initialises GTK; fails when there is no display.
Result<std::unique_ptr<WindowHost>, std::string> create_window_host(HostConfig config);

}  // namespace kesta::platform
