// The reader's layer of the GTK host: while a book is open, a web view of its own over
// the library's, in the same window. A view made without a related view gets a web
// process of its own, so whatever a book's content costs WebKit (pictures, drawings,
// fonts, style, deep markup) is spent there: the library's process keeps answering. Both
// views share one web context, the only one WebDriver may drive, so under automation the
// reader is a window of its own to it.
//
// The host watches the reader's process: when it stops answering, the host's own bar
// ("This book is not responding", with Close, and Esc) leaves it without its help; when
// its anonymous memory passes kReaderMemoryLimit, measured every half second, or it ends
// on its own, the host ends the process, takes the view away and tells the library page
// why. Closing
// destroys the view, and its process goes with it. Main thread.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/platform/gtk/gtk_host.h"
#include "app/platform/process_memory.h"
#include "app/platform/reader_bridge.h"

namespace kesta::platform::gtk {

namespace {

// The reader's process is ended past this much anonymous memory: far above what a book
// with large pictures needs (under 400 MB), and small enough that the machine is never
// pressed for it.
constexpr std::uint64_t kReaderMemoryLimit = 1024ull * 1024 * 1024;
constexpr guint kMemoryPollMilliseconds = 500;
// Longer texts handed for the host's own bar are cut (no translation is near this).
constexpr std::size_t kMaxText = 200;

std::string short_text(const Json& texts, const char* key, std::string fallback) {
  if (!texts.is_object() || !texts.contains(key) || !texts[key].is_string()) return fallback;
  std::string text = texts[key].get<std::string>();
  if (text.empty() || text.size() > kMaxText ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return fallback;
  return text;
}

void on_reader_close(WebKitWebView*, gpointer data) { static_cast<GtkWindowHost*>(data)->close_reader(""); }

void on_reader_responsive(GObject* object, GParamSpec*, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (WEBKIT_WEB_VIEW(object) != host->reader.view) return;
  host->reader_answers(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(object)) != FALSE);
}

// Runs a function on the main loop later, never at once: post_to_main, called on the
// main thread, runs it before it answers.
void later(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void on_reader_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (view != host->reader.view) return;
  // The view is not taken away inside its own signal: WebKit goes on using it after.
  const unsigned generation = host->reader.generation;
  later([host, generation, reason] {
    if (host->reader.generation == generation) host->reader_ended(reason);
  });
}

void on_bar_response(GtkInfoBar*, gint, gpointer data) {
  static_cast<GtkWindowHost*>(data)->close_reader("unresponsive");
}

gboolean on_memory_watch(gpointer data) {
  static_cast<GtkWindowHost*>(data)->watch_reader_memory();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkWindowHost::open_reader(const Json& args, std::shared_ptr<CommandReply> reply) {
  if (!args.is_object() || !args.contains("book") || !args["book"].is_object() || !args["book"].contains("id")) {
    reply->reject("the reader was given no book");
    return;
  }
  if (reader.view != nullptr) close_reader("");
  // The reader's page is handed the book and the library's look behind it, nothing else.
  Json opening = Json::object();
  opening["book"] = args["book"];
  opening["scene"] = args.contains("scene") ? args["scene"] : Json(nullptr);
  reader.book_json = opening.dump(-1, ' ', false, Json::error_handler_t::replace);
  const Json texts = args.contains("texts") ? args["texts"] : Json(nullptr);
  reader.not_responding_text = short_text(texts, "notResponding", "This book is not responding");
  reader.close_text = short_text(texts, "close", "Close");
  const unsigned generation = ++reader.generation;
  // The web processes there now are not the reader's; the one its view starts is.
  auto find = [this, generation] {
    auto earlier = std::make_shared<std::vector<int>>();
    for (pid_t pid : web_processes_below(getpid())) earlier->push_back(static_cast<int>(pid));
    post_to_main([this, generation, earlier] {
      if (reader.generation != generation || reader.view != nullptr) return;
      reader.earlier_processes = std::move(*earlier);
      show_reader();
    });
  };
  if (config.spawn_blocking) {
    config.spawn_blocking(std::move(find));
  } else {
    find();
  }
  reply->resolve_json("null");
}

void GtkWindowHost::show_reader() {
  if (overlay == nullptr) return;
  reader.content_manager = webkit_user_content_manager_new();
  install_command_bridge(reader.content_manager, &reader_end);
  reader.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             reader.content_manager, "is-controlled-by-automation",
                                             config.automation_of_reader ? TRUE : FALSE, nullptr));
  configure_view(reader.view);
  install_drag_regions(reader.content_manager, reader.view);
  install_reader_file_drop(reader.view);
  // The reader's page fades in over the library: the view itself draws nothing.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(reader.view, &clear);
  g_signal_connect(reader.view, "close", G_CALLBACK(Guarded<on_reader_close>::call), this);
  g_signal_connect(reader.view, "notify::is-web-process-responsive", G_CALLBACK(Guarded<on_reader_responsive>::call),
                   this);
  g_signal_connect(reader.view, "web-process-terminated", G_CALLBACK(Guarded<on_reader_terminated>::call), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(reader.view));
  gtk_widget_show(GTK_WIDGET(reader.view));
  gtk_widget_grab_focus(GTK_WIDGET(reader.view));
  reader.ending.clear();
  reader.processes.clear();
  reader.measuring = false;
  reader.watch_source = g_timeout_add(kMemoryPollMilliseconds, Guarded<on_memory_watch>::call, this);
  std::string start = std::string(kPageOrigin) + "/" + std::string(kReaderPage);
  webkit_web_view_load_uri(reader.view, start.c_str());
}

void GtkWindowHost::reader_report(const Json& args, std::shared_ptr<CommandReply> reply) {
  const std::string kind = args.is_object() && args.contains("kind") && args["kind"].is_string()
                               ? args["kind"].get<std::string>()
                               : std::string();
  // Only what the library page acts on is passed on; the library checks the values as it
  // checks its own (a position is stored by the program's own command).
  Json payload = Json::object();
  payload["kind"] = kind;
  if (kind == "position" && args.contains("position") && args["position"].is_object()) {
    payload["position"] = args["position"];
  } else if (kind == "error" && args.contains("text") && args["text"].is_string()) {
    std::string text = args["text"].get<std::string>();
    if (text.size() > 2000) text.resize(2000);
    payload["text"] = std::move(text);
  } else if (kind != "finished" && kind != "closed") {
    reply->reject("the reader's report is not known");
    return;
  }
  reply->resolve_json("null");
  if (kind == "closed") {
    close_reader("");
  } else {
    emit(kReaderEvent, payload);
  }
}

void GtkWindowHost::reader_answers(bool responsive) {
  if (reader.view == nullptr) return;
  if (responsive) {
    if (reader.bar != nullptr) gtk_widget_destroy(std::exchange(reader.bar, nullptr));
    return;
  }
  if (reader.bar != nullptr) return;
  // WebKit calls a process unresponsive after it has not answered for three seconds.
  reader.bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(reader.bar), GTK_MESSAGE_WARNING);
  GtkWidget* label = gtk_label_new(reader.not_responding_text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(reader.bar))), label);
  gtk_info_bar_add_button(GTK_INFO_BAR(reader.bar), reader.close_text.c_str(), GTK_RESPONSE_CLOSE);
  g_signal_connect(reader.bar, "response", G_CALLBACK(Guarded<on_bar_response>::call), this);
  gtk_widget_set_valign(reader.bar, GTK_ALIGN_START);
  gtk_widget_set_halign(reader.bar, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), reader.bar);
  gtk_widget_show_all(reader.bar);
}

void GtkWindowHost::reader_ended(WebKitWebProcessTerminationReason reason) {
  if (reader.view == nullptr) return;
  std::string failure = "crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) failure = "memory";
  // Ended by the host itself: the host knows why.
  if (!reader.ending.empty()) failure = reader.ending;
  close_reader(failure);
}

// Ends the reader's web processes the host last measured, on a worker, each only while
// it is still a web process of this program: an end the host decides and one the
// process meets by itself take the same road through WebKit (a crash of the view's
// process), and the host need not wait on the view to end a process that does not
// answer.
void GtkWindowHost::end_reader_processes() {
  std::vector<int> pids = reader.processes;
  if (pids.empty()) return;
  auto end = [pids] {
    std::vector<pid_t> living = web_processes_below(getpid());
    for (int pid : pids) {
      if (std::find(living.begin(), living.end(), static_cast<pid_t>(pid)) != living.end())
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
  };
  if (config.spawn_blocking) {
    config.spawn_blocking(std::move(end));
  } else {
    end();
  }
}

void GtkWindowHost::watch_reader_memory() {
  if (reader.view == nullptr || reader.measuring || !config.spawn_blocking) return;
  reader.measuring = true;
  const unsigned generation = reader.generation;
  std::vector<int> earlier = reader.earlier_processes;
  config.spawn_blocking([this, generation, earlier = std::move(earlier)] {
    std::uint64_t largest = 0;
    auto found = std::make_shared<std::vector<int>>();
    for (pid_t pid : web_processes_below(getpid())) {
      if (std::find(earlier.begin(), earlier.end(), static_cast<int>(pid)) != earlier.end()) continue;
      found->push_back(static_cast<int>(pid));
      largest = std::max(largest, anonymous_bytes_of(pid).value_or(0));
    }
    post_to_main([this, generation, largest, found] {
      if (reader.generation != generation) return;
      reader.measuring = false;
      reader.processes = std::move(*found);
      if (reader.view == nullptr || largest <= kReaderMemoryLimit || !reader.ending.empty()) return;
      reader.ending = "memory";
      end_reader_processes();
    });
  });
}

gboolean GtkWindowHost::reader_key(GdkEventKey* event) {
  if (reader.bar == nullptr || event->keyval != GDK_KEY_Escape) return FALSE;
  close_reader("unresponsive");
  return TRUE;
}

void GtkWindowHost::close_reader(const std::string& failure) {
  if (reader.view == nullptr) return;
  WebKitWebView* closing = std::exchange(reader.view, nullptr);
  ++reader.generation;
  reader.measuring = false;
  if (reader.watch_source != 0) g_source_remove(std::exchange(reader.watch_source, 0));
  if (reader.bar != nullptr) gtk_widget_destroy(std::exchange(reader.bar, nullptr));
  g_signal_handlers_disconnect_by_data(closing, this);
  // A process that no longer answers would not hear that its page closed.
  if (!failure.empty()) end_reader_processes();
  reader.processes.clear();
  // Closing may be asked from inside one of the view's own signals (its page's message,
  // its "close"): it is hidden now and destroyed once WebKit is done with it.
  gtk_widget_hide(GTK_WIDGET(closing));
  later([closing] { gtk_widget_destroy(GTK_WIDGET(closing)); });
  if (reader.content_manager != nullptr) {
    g_signal_handlers_disconnect_by_data(reader.content_manager, &reader_end);
    g_object_unref(std::exchange(reader.content_manager, nullptr));
  }
  reader.ending.clear();
  if (view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view));
  Json payload = Json::object();
  payload["kind"] = "closed";
  if (!failure.empty()) payload["failure"] = failure;
  emit(kReaderEvent, payload);
}

}  // namespace kesta::platform::gtk
