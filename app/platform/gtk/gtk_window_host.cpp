// The window, the web view and the event loop of the GTK host: creating them from the
// settings, refusing navigation away from the page and new windows, WebDriver
// automation when asked for, the single-instance watch, and events to the page. The
// reader's own view is laid over the library's in the same overlay (reader_layer.cpp).
#include "app/platform/gtk/gtk_host.h"

#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/picture/newest_first.h"
#include "app/platform/known_folders.h"
#include "app/platform/single_instance.h"

namespace kesta::platform::gtk {

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Navigation stays on the page: links elsewhere are not followed inside the window (the
// page opens them with the open_link command). WebKit asks the same question for the
// page's inline frames, whose documents are the reader's chapter (about:srcdoc) and
// nothing else but the program's own schemes (book); the asset scheme, other about:
// pages and every outside address are refused for any frame. New windows are refused.
bool navigation_allowed(const GtkWindowHost& host, std::string_view target) {
  bool allowed = starts_with(target, std::string(kPageOrigin) + "/") || target == kPageOrigin ||
                 target == "about:srcdoc" || target == "about:blank";
  for (const auto& [scheme, handler] : host.config.schemes) {
    allowed = allowed || starts_with(target, scheme + "://localhost/");
  }
  return allowed;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (navigation_allowed(*host, uri != nullptr ? uri : "")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The window itself shows only the page: a main-frame load of anything else (a book
// address, say, which frames may open) is stopped before it replaces the page.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::string_view target = uri != nullptr ? uri : "";
  if (!starts_with(target, std::string(kPageOrigin) + "/") && target != kPageOrigin) webkit_web_view_stop_loading(view);
}

GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A new load of the library's page (a reload, say) leaves no reader behind: the page
// that opened it, and would hear of its end, is gone. Once it has loaded, the reader
// makes its ready pane.
void on_library_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static_cast<GtkWindowHost*>(data)->reader.library_load(event);
}

// Keys reach the window before the view that has the focus: Esc leaves the reader
// without waiting on its page.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<GtkWindowHost*>(data)->reader.key(*event) ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (host->window != nullptr) gtk_widget_destroy(host->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  host->window = nullptr;
  gtk_main_quit();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkWindowHost*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->config.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(host->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(Guarded<on_automation_create_view>::call), host);
}

gboolean on_instance_ready(gint, GIOCondition, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  std::optional<Handover> handover = host->config.instance_guard->accept_handover();
  if (handover && host->config.on_second_instance) {
    host->config.on_second_instance(*host, std::move(handover->args), std::move(handover->cwd));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void invoke_on_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, Guarded<run_posted>::call,
                             new std::function<void()>(std::move(work)), delete_posted);
}

GtkWindowHost::GtkWindowHost(HostConfig settings) : config(std::move(settings)) {}

GtkWindowHost::~GtkWindowHost() = default;

void GtkWindowHost::post_to_main(std::function<void()> work) { invoke_on_main(std::move(work)); }

void GtkWindowHost::quit() {
  post_to_main([this] {
    if (window != nullptr) {
      gtk_widget_destroy(window);  // its destroy handler ends the loop
    } else {
      gtk_main_quit();
    }
  });
}

std::string event_script(std::string_view event, const Json& payload) {
  std::string script = "window.";
  script += kEventFunction;
  script += "&&window.";
  script += kEventFunction;
  script += "(";
  script += Json(std::string(event)).dump();
  script += ",";
  // Paths of dropped files need not be UTF-8: such bytes reach the page replaced.
  script += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  script += ");";
  return script;
}

void GtkWindowHost::emit(std::string_view event, const Json& payload) {
  post_to_main([this, script = event_script(event, payload)] {
    if (view == nullptr || !shows_own_page()) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<void, std::string> GtkWindowHost::allow_asset_folder(const std::filesystem::path& folder,
                                                            const std::optional<std::filesystem::path>& thumbnails) {
  return asset_scope.allow(folder, thumbnails);
}

std::optional<std::filesystem::path> GtkWindowHost::resource_folder() const { return executable_folder(); }

bool GtkWindowHost::has_window(std::string_view label) const {
  return window != nullptr && label == config.window.label;
}

void GtkWindowHost::restore_and_focus(std::string_view label) {
  if (!has_window(label)) return;
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
}

bool GtkWindowHost::shows_own_page() const { return shows_own_page(view); }

bool GtkWindowHost::shows_own_page(WebKitWebView* target) const {
  const char* uri = target != nullptr ? webkit_web_view_get_uri(target) : nullptr;
  return uri != nullptr && starts_with(uri, std::string(kPageOrigin) + "/");
}

// What the library's view and the reader's have alike: their settings, the navigation
// policy, no new windows, and only the page in the main frame.
void GtkWindowHost::configure_view(WebKitWebView* target) {
  WebKitSettings* web_settings = webkit_web_view_get_settings(target);
  webkit_settings_set_enable_developer_extras(web_settings, config.developer_tools);
  webkit_settings_set_enable_javascript(web_settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, config.automation);
  g_signal_connect(target, "decide-policy", G_CALLBACK(Guarded<on_decide_policy>::call), this);
  g_signal_connect(target, "load-changed", G_CALLBACK(Guarded<on_load_changed>::call), this);
  g_signal_connect(target, "create", G_CALLBACK(Guarded<on_create_window>::call), this);
}

Result<int, std::string> GtkWindowHost::run() {
  const WindowSettings& settings = config.window;

  WebKitWebsiteDataManager* data_manager =
      settings.private_browsing
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", config.web_data_folder.c_str(),
                                            "base-cache-directory", config.web_cache_folder.c_str(), nullptr);
  WebKitMemoryPressureSettings* memory = web_process_memory_settings();
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                            "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data_manager);
  // Before the first view, whose process is the first the context starts.
  if (config.web_sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_automation_allowed(context, config.automation);
  if (config.automation)
    g_signal_connect(context, "automation-started", G_CALLBACK(Guarded<on_automation_started>::call), this);

  register_page_scheme();
  // Covers are shown by <img>, which needs no cross-origin grant: no other origin (a
  // book's page, say) may read them with a script. They are answered newest request
  // first, so the cards in view after a fast scroll do not wait behind those scrolled past.
  register_blocking_scheme(
      kAssetScheme,
      [this](const SchemeRequest& request, const SchemeAnswer& answer) {
        picture::cover_requests().run([this, request, answer] { answer(asset_scope.serve(request)); });
      },
      false, false);
  for (auto& [scheme, handler] : config.schemes) {
    bool reader_only = std::find(config.reader_only_schemes.begin(), config.reader_only_schemes.end(), scheme) !=
                       config.reader_only_schemes.end();
    register_blocking_scheme(scheme, handler, true, reader_only);
  }

  content_manager = webkit_user_content_manager_new();
  install_command_bridge(content_manager, &library_end);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content_manager, "is-controlled-by-automation", config.automation ? TRUE : FALSE,
                                      nullptr));
  configure_view(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(Guarded<on_library_load>::call), this);
  g_signal_connect(view, "close", G_CALLBACK(Guarded<on_view_close>::call), this);
  install_drag_regions(content_manager, view);
  if (settings.drag_drop) install_file_drop(GTK_WIDGET(view));

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_role(GTK_WINDOW(window), settings.label.c_str());
  if (settings.maximized) gtk_window_maximize(GTK_WINDOW(window));
  overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(window, "destroy", G_CALLBACK(Guarded<on_window_destroy>::call), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(Guarded<on_window_key>::call), this);
  remember_system_theme();
  gtk_widget_show_all(window);

  if (config.instance_guard) {
    g_unix_fd_add(config.instance_guard->listen_fd(), G_IO_IN, Guarded<on_instance_ready>::call, this);
  }

  if (config.setup) {
    Result<void, std::string> ready = config.setup(*this);
    if (!ready) {
      // The empty window goes: what the user sees next is why the program cannot start.
      gtk_widget_hide(window);
      return fail(std::move(ready).error());
    }
  }

  std::string start = std::string(kPageOrigin) + "/" + settings.start_page;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_main();
  return 0;
}

}  // namespace kesta::platform::gtk

namespace kesta::platform {

Result<std::unique_ptr<WindowHost>, std::string> create_window_host(HostConfig config) {
  // A display that is named but refuses the connection for a moment (an X server busy on a
  // loaded machine) is asked again for about two seconds before the start fails; without a
  // display the start fails at once.
  bool opened = gtk_init_check(nullptr, nullptr);
  auto named_in = [](const char* variable) {
    const char* value = g_getenv(variable);
    return value != nullptr && *value != '\0';
  };
  const bool named = named_in("DISPLAY") || named_in("WAYLAND_DISPLAY");
  for (int attempt = 0; !opened && named && attempt < 10; ++attempt) {
    g_usleep(200 * 1000);
    opened = gtk_init_check(nullptr, nullptr);
  }
  if (!opened) {
    return fail(std::string("cannot open a window: no display is available"));
  }
  g_set_prgname("kesta");
  g_set_application_name(config.application_name.c_str());
  return std::unique_ptr<WindowHost>(new gtk::GtkWindowHost(std::move(config)));
}

}  // namespace kesta::platform
