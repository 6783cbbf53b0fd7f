// The reader's layer (reader_layer.h). A view made without a related view gets a web
// process of its own, so whatever a book's content costs WebKit (pictures, drawings,
// fonts, style, deep markup) is spent there: the library's process keeps answering. Both
// views share one web context, the only one WebDriver may drive, so under automation the
// reader is a window of its own to it.
//
// The host watches the reader's process: when it stops answering, the host's own bar
// ("This book is not responding", with Close, and Esc) leaves it without its help; when
// its anonymous memory passes kReaderMemoryLimit, measured every half second, or it ends
// on its own, the host ends the process, takes the view away and tells the library page
// why. Leaving never waits on the reader's page: once it says it is closing, it has
// kReaderCloseDeadlineMs to finish, and then the host closes the view itself. Closing
// destroys the view, and its process goes with it.
#include "app/platform/gtk/reader_layer.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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
constexpr std::size_t kMaxErrorText = 2000;

std::string short_text(const Json& texts, const char* key, std::string fallback) {
  if (!texts.is_object() || !texts.contains(key) || !texts[key].is_string()) return fallback;
  std::string text = texts[key].get<std::string>();
  if (text.empty() || text.size() > kMaxText ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return fallback;
  return text;
}

std::string string_field(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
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

}  // namespace

ReaderLayer::ReaderLayer(GtkWindowHost& host) : host_(host), end_{&host, this} {}

ReaderLayer::~ReaderLayer() {
  if (watch_source_ != 0) g_source_remove(watch_source_);
  if (close_deadline_ != 0) g_source_remove(close_deadline_);
  if (content_manager_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_manager_, &end_);
    g_object_unref(content_manager_);
  }
}

void ReaderLayer::open(const Json& args, std::shared_ptr<CommandReply> reply) {
  if (!args.is_object() || !args.contains("book") || !args["book"].is_object() || !args["book"].contains("id")) {
    reply->reject("the reader was given no book");
    return;
  }
  // One reader at a time: the one before, open or still opening, ends here.
  close("", false);
  // The reader's page is handed the book and the library's look behind it, nothing else.
  Json opening = Json::object();
  opening["book"] = args["book"];
  opening["scene"] = args.contains("scene") ? args["scene"] : Json(nullptr);
  book_json_ = opening.dump(-1, ' ', false, Json::error_handler_t::replace);
  const Json texts = args.contains("texts") ? args["texts"] : Json(nullptr);
  not_responding_text_ = short_text(texts, "notResponding", "This book is not responding");
  close_text_ = short_text(texts, "close", "Close");
  const unsigned number = ++number_;
  phase_ = Phase::opening;
  // The web processes there now are not the reader's; the one its view starts is.
  auto find = [this, number] {
    auto earlier = std::make_shared<std::vector<int>>();
    for (pid_t pid : web_processes_below(getpid())) earlier->push_back(static_cast<int>(pid));
    host_.post_to_main([this, number, earlier] {
      if (number != number_ || phase_ != Phase::opening) return;
      earlier_processes_ = std::move(*earlier);
      show(number);
    });
  };
  if (host_.config.spawn_blocking) {
    host_.config.spawn_blocking(std::move(find));
  } else {
    find();
  }
  Json answer = Json::object();
  answer["reader"] = number;
  reply->resolve_json(answer.dump());
}

void ReaderLayer::close_asked(const Json& args) {
  if (args.is_object() && args.contains("reader")) {
    const Json& named = args["reader"];
    if (!named.is_number_unsigned() || named.get<std::uint64_t>() != number_) return;
  }
  close("", false);
}

void ReaderLayer::scene_changed(const Json& args) {
  if (!args.is_object() || !args.contains("volume") || !args["volume"].is_object()) return;
  const Json& given = args["volume"];
  Json volume = Json::object();
  for (const char* side : {"left", "top", "width", "height"}) {
    if (!given.contains(side) || !given[side].is_number()) return;
    volume[side] = given[side];
  }
  Json payload = Json::object();
  payload["volume"] = std::move(volume);
  send_event(kReaderSceneEvent, payload);
}

void ReaderLayer::show(unsigned number) {
  if (host_.overlay == nullptr || number != number_) return;
  content_manager_ = webkit_user_content_manager_new();
  host_.install_command_bridge(content_manager_, &end_);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.context, "user-content-manager",
                                       content_manager_, "is-controlled-by-automation",
                                       host_.config.automation_of_reader ? TRUE : FALSE, nullptr));
  host_.configure_view(view_);
  // What the reader's view takes from the window is attached here, where it is made: its
  // drag regions, and files dropped while reading go to the library page as the library's do.
  host_.install_drag_regions(content_manager_, view_);
  host_.install_reader_file_drop(view_);
  // The reader's page fades in over the library: the view itself draws nothing.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "close", G_CALLBACK(Guarded<&ReaderLayer::on_view_close>::call), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(Guarded<&ReaderLayer::on_responsive>::call),
                   this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Guarded<&ReaderLayer::on_terminated>::call), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(Guarded<&ReaderLayer::on_press>::call), this);
  escape_closes_ = false;
  close_button_ = GdkRectangle{0, 0, 0, 0};
  gtk_overlay_add_overlay(GTK_OVERLAY(host_.overlay), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  phase_ = Phase::open;
  ending_.clear();
  processes_.clear();
  measuring_ = false;
  watch_source_ = g_timeout_add(kMemoryPollMilliseconds, Guarded<&ReaderLayer::on_memory_watch>::call, this);
  std::string start = std::string(kPageOrigin) + "/" + std::string(kReaderPage);
  webkit_web_view_load_uri(view_, start.c_str());
}

bool ReaderLayer::answer(const std::string& name, const Json& args, const std::shared_ptr<CommandReply>& reply) {
  if (name == kReaderBookOperation) {
    reply->resolve_json(book_json_);
    return true;
  }
  if (name == kReaderReportOperation) {
    report(args, reply);
    return true;
  }
  return false;
}

void ReaderLayer::report(const Json& args, const std::shared_ptr<CommandReply>& reply) {
  const std::string kind = string_field(args, "kind");
  // Only what the library page acts on is passed on; the library checks the values as it
  // checks its own (a position is stored by the program's own command).
  Json payload = Json::object();
  payload["kind"] = kind;
  if (kind == "position" && args.contains("position") && args["position"].is_object()) {
    payload["position"] = args["position"];
  } else if (kind == "error" && args.contains("text") && args["text"].is_string()) {
    std::string text = args["text"].get<std::string>();
    if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
    payload["text"] = std::move(text);
  } else if (kind == "exits") {
    exits(args);
  } else if (kind != "finished" && kind != "closed" && kind != "closing") {
    reply->reject("the reader's report is not known");
    return;
  }
  reply->resolve_json("null");
  if (kind == "exits") {
    return;
  } else if (kind == "closing") {
    expect_close();
  } else if (kind == "closed") {
    // The page's own failure (it could not learn its book, say) is the library's to say.
    const std::string failure = string_field(args, "failure");
    close(reader_failure_word(failure) ? failure : std::string(), false);
  } else {
    emit(std::move(payload));
  }
}

void ReaderLayer::exits(const Json& args) {
  escape_closes_ = args.contains("escape") && args["escape"].is_boolean() && args["escape"].get<bool>();
  close_button_ = GdkRectangle{0, 0, 0, 0};
  if (!args.contains("close") || !args["close"].is_object()) return;
  const Json& rect = args["close"];
  int sides[4] = {0, 0, 0, 0};
  const char* names[4] = {"left", "top", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    if (!rect.contains(names[i]) || !rect[names[i]].is_number()) return;
    const double side = rect[names[i]].get<double>();
    if (!(side >= -100000 && side <= 100000)) return;
    sides[i] = static_cast<int>(side);
  }
  close_button_ = GdkRectangle{sides[0], sides[1], sides[2], sides[3]};
}

void ReaderLayer::expect_close() {
  if (phase_ != Phase::open || close_deadline_ != 0) return;
  close_deadline_ = g_timeout_add(kReaderCloseDeadlineMs, Guarded<&ReaderLayer::on_close_deadline>::call, this);
}

void ReaderLayer::answers(bool responsive) {
  if (view_ == nullptr) return;
  if (responsive) {
    if (bar_ != nullptr) gtk_widget_destroy(std::exchange(bar_, nullptr));
    return;
  }
  if (bar_ != nullptr) return;
  // WebKit calls a process unresponsive after it has not answered for three seconds.
  bar_ = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
  GtkWidget* label = gtk_label_new(not_responding_text_.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar_), close_text_.c_str(), GTK_RESPONSE_CLOSE);
  g_signal_connect(bar_, "response", G_CALLBACK(Guarded<&ReaderLayer::on_bar_response>::call), this);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_widget_set_halign(bar_, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(host_.overlay), bar_);
  gtk_widget_show_all(bar_);
}

void ReaderLayer::ended(WebKitWebProcessTerminationReason reason) {
  if (view_ == nullptr) return;
  std::string failure = "crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) failure = "memory";
  // Ended by the host itself: the host knows why.
  if (!ending_.empty()) failure = ending_;
  close(failure, true);
}

// Ends the reader's web processes the host last measured, on a worker, each only while
// it is still a web process of this program: an end the host decides and one the
// process meets by itself take the same road through WebKit (a crash of the view's
// process), and the host need not wait on the view to end a process that does not
// answer.
void ReaderLayer::end_processes() {
  std::vector<int> pids = processes_;
  if (pids.empty()) return;
  auto end = [pids] {
    std::vector<pid_t> living = web_processes_below(getpid());
    for (int pid : pids) {
      if (std::find(living.begin(), living.end(), static_cast<pid_t>(pid)) != living.end())
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
  };
  if (host_.config.spawn_blocking) {
    host_.config.spawn_blocking(std::move(end));
  } else {
    end();
  }
}

void ReaderLayer::measure() {
  if (view_ == nullptr || measuring_ || !host_.config.spawn_blocking) return;
  measuring_ = true;
  const unsigned number = number_;
  std::vector<int> earlier = earlier_processes_;
  host_.config.spawn_blocking([this, number, earlier = std::move(earlier)] {
    std::uint64_t largest = 0;
    auto found = std::make_shared<std::vector<int>>();
    for (pid_t pid : web_processes_below(getpid())) {
      if (std::find(earlier.begin(), earlier.end(), static_cast<int>(pid)) != earlier.end()) continue;
      found->push_back(static_cast<int>(pid));
      largest = std::max(largest, anonymous_bytes_of(pid).value_or(0));
    }
    host_.post_to_main([this, number, largest, found] {
      if (number != number_ || phase_ != Phase::open) return;
      measuring_ = false;
      processes_ = std::move(*found);
      if (largest <= kReaderMemoryLimit || !ending_.empty()) return;
      ending_ = "memory";
      end_processes();
    });
  });
}

bool ReaderLayer::key(const GdkEventKey& event) {
  if (view_ == nullptr || event.keyval != GDK_KEY_Escape || event.type != GDK_KEY_PRESS) return false;
  if (bar_ != nullptr) {
    close("unresponsive", true);
    return true;
  }
  if (escape_closes_ && (event.state & gtk_accelerator_get_default_mod_mask()) == 0) expect_close();
  return false;
}

void ReaderLayer::library_reloaded() { close("", false); }

bool ReaderLayer::serves(WebKitWebView* requester) const { return view_ != nullptr && requester == view_; }

void ReaderLayer::send_event(std::string_view name, const Json& payload) {
  if (view_ == nullptr || !host_.shows_own_page(view_)) return;
  std::string script = event_script(name, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ReaderLayer::emit(Json payload) const {
  payload["reader"] = number_;
  host_.emit(kReaderEvent, payload);
}

void ReaderLayer::close(const std::string& failure, bool unanswering) {
  if (phase_ == Phase::closed) return;
  // A reader still opening has no view yet: the pending opening finds the phase changed
  // and makes none.
  phase_ = Phase::closed;
  measuring_ = false;
  if (close_deadline_ != 0) g_source_remove(std::exchange(close_deadline_, 0));
  if (watch_source_ != 0) g_source_remove(std::exchange(watch_source_, 0));
  if (bar_ != nullptr) gtk_widget_destroy(std::exchange(bar_, nullptr));
  // A process that no longer answers would not hear that its page closed.
  if (unanswering) end_processes();
  processes_.clear();
  ending_.clear();
  if (view_ != nullptr) {
    WebKitWebView* closing = std::exchange(view_, nullptr);
    g_signal_handlers_disconnect_by_data(closing, this);
    g_signal_handlers_disconnect_by_data(closing, &host_);
    // Closing may be asked from inside one of the view's own signals (its page's message,
    // its "close"): it is hidden now and destroyed once WebKit is done with it.
    gtk_widget_hide(GTK_WIDGET(closing));
    later([closing] { gtk_widget_destroy(GTK_WIDGET(closing)); });
  }
  if (content_manager_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_manager_, &end_);
    g_object_unref(std::exchange(content_manager_, nullptr));
  }
  if (host_.view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(host_.view));
  Json payload = Json::object();
  payload["kind"] = "closed";
  if (!failure.empty()) payload["failure"] = failure;
  emit(std::move(payload));
}

void ReaderLayer::on_view_close(WebKitWebView*, gpointer data) { static_cast<ReaderLayer*>(data)->close("", false); }

void ReaderLayer::on_responsive(GObject* object, GParamSpec*, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  if (WEBKIT_WEB_VIEW(object) != layer->view_) return;
  layer->answers(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(object)) != FALSE);
}

void ReaderLayer::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  if (view != layer->view_) return;
  // The view is not taken away inside its own signal: WebKit goes on using it after.
  const unsigned number = layer->number_;
  later([layer, number, reason] {
    if (number == layer->number_ && layer->phase_ == Phase::open) layer->ended(reason);
  });
}

void ReaderLayer::on_bar_response(GtkInfoBar*, gint, gpointer data) {
  static_cast<ReaderLayer*>(data)->close("unresponsive", true);
}

// The press still reaches the page, which closes with its animation when it can.
gboolean ReaderLayer::on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  if (widget != GTK_WIDGET(layer->view_) || event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  const GdkRectangle& button = layer->close_button_;
  if (event->x >= button.x && event->x < button.x + button.width && event->y >= button.y &&
      event->y < button.y + button.height)
    layer->expect_close();
  return FALSE;
}

gboolean ReaderLayer::on_memory_watch(gpointer data) {
  static_cast<ReaderLayer*>(data)->measure();
  return G_SOURCE_CONTINUE;
}

// The reader's page said it was closing and has not closed: its last saved place stands,
// and the library page hears that the reader closed. Its process, busy drawing, would
// end only once it got round to it: the host ends it now.
gboolean ReaderLayer::on_close_deadline(gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  layer->close_deadline_ = 0;
  layer->close("", true);
  return G_SOURCE_REMOVE;
}

}  // namespace kesta::platform::gtk
