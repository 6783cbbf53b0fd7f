// The GTK 3 + WebKitGTK 4.1 window host: its state shared by the files of this folder
// (the page scheme, the command bridge, file drops, dialogs, theme and dragging).
// Everything of the reader is the reader layer's, with its own state (reader_layer.h).
// Everything here runs on the GTK main thread, except emit()/post_to_main()/
// allow_asset_folder(), which hop onto it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/asset_scope.h"
#include "app/platform/fatal_fault.h"
#include "app/platform/gtk/reader_layer.h"
#include "app/platform/handed_answers.h"
#include "app/platform/window_host.h"

namespace kesta::platform::gtk {

// The page's own scheme and origin; the asset facility's scheme.
inline constexpr const char* kPageScheme = "kesta";
inline constexpr const char* kPageOrigin = "kesta://localhost";
inline constexpr const char* kAssetScheme = "asset";
// The global function of the page that receives events.
inline constexpr const char* kEventFunction = "__kestaEvent";
// The script-message handler the page posts commands to.
inline constexpr const char* kBridgeName = "kesta";
// Where the page fetches a long byte answer of the bridge: this path and the answer's token.
inline constexpr const char* kAnswerPath = "/.answer/";

// Where the last mouse press on the view happened: a window drag starts from it.
struct PressPoint {
  bool valid = false;
  int button = 1;
  int root_x = 0;
  int root_y = 0;
  guint32 time = 0;
};

// State of a file drag over the window.
struct DropState {
  bool inside = false;     // "enter" was sent, "leave" or "drop" not yet
  bool dropping = false;   // the drop's data has been asked for
  guint leave_source = 0;  // pending "leave", cancelled when a drop follows
  std::vector<std::string> entered_paths;
  bool waiting_enter_data = false;
  int x = 0;
  int y = 0;
};

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(HostConfig config);
  ~GtkWindowHost() override;

  void emit(std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> work) override;
  Result<void, std::string> allow_asset_folder(const std::filesystem::path& folder,
                                               const std::optional<std::filesystem::path>& thumbnails) override;
  std::optional<std::filesystem::path> resource_folder() const override;
  void restore_and_focus(std::string_view label) override;
  bool has_window(std::string_view label) const override;
  Result<int, std::string> run() override;
  void quit() override;

  // Pieces implemented in the other files of this folder.
  void register_page_scheme();  // page_scheme.cpp
  // A reader-only scheme answers requests of the reader's view alone.
  void register_blocking_scheme(const std::string& scheme, AnsweringSchemeHandler handler, bool cors, bool reader_only);
  void install_command_bridge(WebKitUserContentManager* manager, BridgeEnd* end);  // command_bridge.cpp
  // Files dropped on this view (the library's, or a reader's over it) go to the library
  // page (file_drop.cpp); a drag over a view that goes away ends for the page.
  void install_file_drop(GtkWidget* target);
  void end_file_drag();
  void install_drag_regions(WebKitUserContentManager* manager, WebKitWebView* target);  // window_moves.cpp
  void start_dragging();
  void toggle_maximize();
  Result<void, std::string> set_theme(const Json& theme);  // window_theme.cpp
  void remember_system_theme();
  void open_dialog(const Json& args, std::shared_ptr<CommandReply> reply);  // native_dialogs.cpp
  void save_dialog(const Json& args, std::shared_ptr<CommandReply> reply);
  void run_host_operation(const std::string& name, const Json& args,
                          std::shared_ptr<CommandReply> reply);  // command_bridge.cpp
  bool shows_own_page() const;
  bool shows_own_page(WebKitWebView* target) const;
  void configure_view(WebKitWebView* target);  // gtk_window_host.cpp
  HostConfig config;
  AssetScope asset_scope;
  // Long byte answers of the bridge until the page fetches them (any thread).
  std::shared_ptr<HandedAnswers> handed_answers = std::make_shared<HandedAnswers>();
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // the library's view, and the reader's laid over it
  BridgeEnd library_end{this, nullptr};
  // The reader: its views over the library's, its processes, its calls (reader_layer.h).
  ReaderLayer reader{*this};
  PressPoint last_press;
  DropState drop;
  // The folder the last file dialog answered with; the next dialog opens there.
  std::optional<std::filesystem::path> last_dialog_folder;
  std::string system_theme_name;
  gboolean system_prefers_dark = FALSE;
};

// The memory pressure settings of the web view's processes (web_memory.cpp); the caller
// frees them.
WebKitMemoryPressureSettings* web_process_memory_settings();

// The script that hands a page an event: window.__kestaEvent(name, payload).
std::string event_script(std::string_view event, const Json& payload);

// Runs a function on the GTK main loop; the function is deleted afterwards.
void invoke_on_main(std::function<void()> work);

}  // namespace kesta::platform::gtk
