// The reader's layer (reader_layer.h). A view made without a related view gets a web
// process of its own, so whatever a book's content costs WebKit (pictures, drawings,
// fonts, style, deep markup) is spent there: the library's process keeps answering. All
// views share one web context, the only one WebDriver may drive, so under automation a
// pane is a window of its own to it.
//
// Read shows something at once: the waiting frame is drawn by the host itself, on the
// window's thread, before any web process is asked for anything. The book itself comes
// sooner when a ready pane waits: WebKitGTK has no call to start a web process ahead, so
// the host makes a hidden pane once the library is idle (and again after each
// reading), whose page loads and asks for its book; that request is answered when a book
// is opened in it.
//
// The host watches the reader's process: when it stops answering, the host's own bar
// ("This book is not responding", with Close, and Esc) leaves it without its help; when
// its anonymous memory passes kReaderMemoryLimit, measured every half second, or it ends
// on its own, the host ends the process, takes the view away and tells the library page
// why. Leaving never waits on the reader's page: Esc leaves unless the page says a panel
// is open, and once leaving was asked the page has a deadline to finish, then the host
// closes the view itself. Closing destroys the view, and its process goes with it.
//
// WebKit aborts the whole program when one of its processes dies before it has sent its
// id back ("readPIDFromPeer: Unexpected short read from PID socket"), which nothing here
// can catch. So the host never ends a reader's process, and never destroys its view,
// before the view's first load has committed: a reader closed before that is hidden and
// becomes the ready pane, its page never handed the book (or, when no ready pane is
// kept, goes once it is launched).
#include "app/platform/gtk/reader_layer.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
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
// Esc gives the page's closing animation (320 ms) this long: a page too busy to play it
// is left within a second, the view's going and the library's redrawing included.
constexpr guint kEscapeDeadlineMs = 500;
// The ready pane is made this long after the library's page has loaded, or a reader
// closed: the web process it starts does not compete with what the library does then.
constexpr guint kPrepareDelayMs = 1500;
// Longer texts handed for the host's own bar are cut (no translation is near this).
constexpr std::size_t kMaxText = 200;
constexpr std::size_t kMaxErrorText = 2000;
// A book title is shown in the waiting frame cut to this many bytes.
constexpr std::size_t kMaxTitle = 300;
// A state far longer than any message area holds (thousands of warnings of an import)
// is refused: the reader's page would have to draw all of it.
constexpr std::size_t kMaxMessagesBytes = std::size_t{4} << 20;

// The waiting frame is drawn like the reader's layer: a dark cloth, a bar of 52 px.
constexpr const char* kWaitingStyle =
    ".kesta-reader-waiting { background-color: #1d2420; color: #ffffff; }"
    ".kesta-reader-waiting .kesta-reader-title { font-weight: bold; }";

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

// The title of the book the library page handed over, safe to draw (valid UTF-8, cut).
std::string title_of(const Json& book) {
  if (!book.contains("metadata") || !book["metadata"].is_object()) return std::string();
  std::string title = string_field(book["metadata"], "title");
  if (title.size() > kMaxTitle) title.resize(kMaxTitle);
  const gchar* end = nullptr;
  if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), &end))
    title.resize(static_cast<std::size_t>(end - title.data()));
  return title;
}

// A process younger than this is never ended by the host: WebKit may not have its id yet
// (a view closed while starting leaves such a process behind for a moment, and another
// view's measure may count it), and ending it then would abort the program.
constexpr double kLaunchWindowSeconds = 2.0;

// How long ago the process started, from /proc (nullopt when it is gone).
std::optional<double> age_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields follow its last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Field 22 (starttime) is the 20th after the name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  unsigned long long started = 0;
  if (!(fields >> started)) return std::nullopt;
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  if (!(uptime_file >> uptime)) return std::nullopt;
  return uptime - static_cast<double>(started) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

ReaderLayer::ReaderLayer(GtkWindowHost& host) : host_(host) {}

ReaderLayer::~ReaderLayer() {
  for (guint source : {watch_source_, close_deadline_, panel_deadline_, prepare_source_}) {
    if (source != 0) g_source_remove(source);
  }
  for (auto& kept : panes_) {
    Pane& pane = *kept;
    if (pane.content_manager != nullptr) {
      g_signal_handlers_disconnect_by_data(pane.content_manager, &pane.end);
      g_object_unref(pane.content_manager);
    }
    if (pane.view != nullptr) {
      g_signal_handlers_disconnect_by_data(pane.view, this);
      g_object_unref(pane.view);
    }
  }
}

bool ReaderLayer::answer_library(const std::string& name, const Json& args,
                                 const std::shared_ptr<CommandReply>& reply) {
  if (name == kOpenReaderOperation) {
    open(args, reply);
  } else if (name == kCloseReaderOperation) {
    close_asked(args);
    reply->resolve_json("null");
  } else if (name == kReaderSceneOperation) {
    scene_changed(args);
    reply->resolve_json("null");
  } else if (name == kShowReaderMessagesOperation) {
    show_messages(args, reply);
  } else {
    return false;
  }
  return true;
}

bool ReaderLayer::answer_reader(const BridgeEnd& end, const std::string& name, const Json& args,
                                const std::shared_ptr<CommandReply>& reply) {
  if (!reader_may_call(name)) {
    reply->reject(name + " not allowed");
    return true;
  }
  Pane* pane = pane_of(end.view);
  if (name == kReaderBookOperation) {
    if (pane == nullptr) {
      reply->reject("the reader was given no book");
    } else {
      pane->asking = reply;
      if (pane == shown_ && phase_ == Phase::open) hand_book(*pane);
    }
    return true;
  }
  // A ready pane's page has no reader to speak for yet.
  if (pane == nullptr || pane != shown_) {
    if (name == kReaderMessagesOperation) {
      reply->resolve_json(messages_);
      return true;
    }
    reply->reject("the reader has no book");
    return true;
  }
  if (name == kReaderReportOperation) {
    report(args, reply);
  } else if (name == kReaderMessagesOperation) {
    reply->resolve_json(messages_);
  } else if (name == kReaderMessageActionOperation) {
    message_action(args, reply);
  } else {
    return false;
  }
  return true;
}

ReaderLayer::Pane* ReaderLayer::pane_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  for (auto& pane : panes_) {
    if (pane->view == view) return pane.get();
  }
  return nullptr;
}

ReaderLayer::Pane& ReaderLayer::free_pane() {
  for (auto& pane : panes_) {
    if (pane->view == nullptr) return *pane;
  }
  panes_.push_back(std::make_unique<Pane>());
  panes_.back()->end = BridgeEnd{&host_, this, nullptr};
  return *panes_.back();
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
  show_waiting(title_of(args["book"]));
  if (ready_ != nullptr) {
    // The ready pane takes the book: its process is running, its page loaded.
    shown_ = std::exchange(ready_, nullptr);
    show(*shown_);
  } else {
    phase_ = Phase::opening;
    // The web processes there now are not the reader's; the one its view starts is.
    auto find = [this, number] {
      auto earlier = std::make_shared<std::vector<int>>();
      for (pid_t pid : web_processes_below(getpid())) earlier->push_back(static_cast<int>(pid));
      host_.post_to_main([this, number, earlier] {
        if (number != number_ || phase_ != Phase::opening) return;
        // A ready pane made meanwhile is taken; else a pane is made for this book.
        if (ready_ != nullptr) {
          shown_ = std::exchange(ready_, nullptr);
        } else {
          if (host_.overlay == nullptr) return;
          Pane& pane = free_pane();
          make_view(pane, std::move(*earlier));
          shown_ = &pane;
        }
        show(*shown_);
      });
    };
    if (host_.config.spawn_blocking) {
      host_.config.spawn_blocking(std::move(find));
    } else {
      find();
    }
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

// The library's message area and drop target while a book is read are drawn by the
// library's page, which lies under the reader's view then: the library page hands their
// state over whenever it changes, the host keeps the last one and tells the reader's
// page, which draws them over the book and asks for the last one when it starts. A
// button pressed there comes back to the library page as a report; the library acts on
// it only while it still shows that state, so a press on an older toast changes nothing.
void ReaderLayer::show_messages(const Json& args, const std::shared_ptr<CommandReply>& reply) {
  if (!args.is_object() || !args.contains("messages") || !args["messages"].is_object()) {
    reply->reject("the reader's messages are not an object");
    return;
  }
  std::string text = args["messages"].dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxMessagesBytes) {
    reply->reject("the reader's messages are too long");
    return;
  }
  messages_ = std::move(text);
  reply->resolve_json("null");
  send_event(kReaderMessagesEvent, args["messages"]);
}

void ReaderLayer::message_action(const Json& args, const std::shared_ptr<CommandReply>& reply) {
  // The reader's process may be anything by now: only a known button and the number of
  // the state it was pressed on pass.
  const bool known = args.is_object() && args.contains("action") && args["action"].is_string() &&
                     is_reader_message_action(args["action"].get<std::string>());
  const bool numbered = known && args.contains("seq") && args["seq"].is_number_unsigned();
  if (!numbered) {
    reply->reject("the reader's message action is not known");
    return;
  }
  Json payload = Json::object();
  payload["kind"] = "message";
  payload["action"] = args["action"];
  payload["seq"] = args["seq"];
  reply->resolve_json("null");
  emit(std::move(payload));
}

void ReaderLayer::make_view(Pane& pane, std::vector<int> earlier) {
  pane.earlier = std::move(earlier);
  pane.launched = false;
  pane.given = false;
  pane.asking.reset();
  pane.content_manager = webkit_user_content_manager_new();
  host_.install_command_bridge(pane.content_manager, &pane.end);
  pane.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.context, "user-content-manager",
                                           pane.content_manager, "is-controlled-by-automation",
                                           host_.config.automation_of_reader ? TRUE : FALSE, nullptr));
  // The pane keeps a reference of its own: the view leaves the overlay and comes back.
  g_object_ref_sink(pane.view);
  pane.end.view = pane.view;
  host_.configure_view(pane.view);
  // What the reader's view takes from the window is attached here, where it is made: its
  // drag regions, and files dropped while reading go to the library page as the library's do.
  host_.install_drag_regions(pane.content_manager, pane.view);
  host_.install_file_drop(GTK_WIDGET(pane.view));
  // The reader's page fades in over the waiting frame: the view itself draws nothing.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(pane.view, &clear);
  g_signal_connect(pane.view, "close", G_CALLBACK(Guarded<&ReaderLayer::on_view_close>::call), this);
  g_signal_connect(pane.view, "load-changed", G_CALLBACK(Guarded<&ReaderLayer::on_view_load>::call), this);
  g_signal_connect(pane.view, "unmap", G_CALLBACK(Guarded<&ReaderLayer::on_view_unmap>::call), this);
  g_signal_connect(pane.view, "notify::is-web-process-responsive",
                   G_CALLBACK(Guarded<&ReaderLayer::on_responsive>::call), this);
  g_signal_connect(pane.view, "web-process-terminated", G_CALLBACK(Guarded<&ReaderLayer::on_terminated>::call), this);
  g_signal_connect(pane.view, "button-press-event", G_CALLBACK(Guarded<&ReaderLayer::on_press>::call), this);
  std::string start = std::string(kPageOrigin) + "/" + std::string(kReaderPage);
  webkit_web_view_load_uri(pane.view, start.c_str());
}

// Destroys a pane's view; its process ends with it. Only for a view whose process WebKit
// has running (launched), or one that has ended.
void ReaderLayer::drop_view(Pane& pane) {
  if (pane.view == nullptr) return;
  WebKitWebView* view = std::exchange(pane.view, nullptr);
  pane.end.view = nullptr;
  pane.asking.reset();
  pane.launched = false;
  pane.given = false;
  pane.earlier.clear();
  // It may be asked from inside one of the view's own signals (its page's message, its
  // "close"): it is hidden now (a drag over it ends) and destroyed once WebKit is done
  // with it.
  gtk_widget_hide(GTK_WIDGET(view));
  g_signal_handlers_disconnect_by_data(view, this);
  if (pane.content_manager != nullptr) {
    g_signal_handlers_disconnect_by_data(pane.content_manager, &pane.end);
    g_object_unref(std::exchange(pane.content_manager, nullptr));
  }
  later([view] {
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
  });
}

void ReaderLayer::show(Pane& pane) {
  phase_ = Phase::open;
  ending_.clear();
  processes_.clear();
  measuring_ = false;
  exits_told_ = false;
  panel_open_ = false;
  close_button_ = GdkRectangle{0, 0, 0, 0};
  gtk_overlay_add_overlay(GTK_OVERLAY(host_.overlay), GTK_WIDGET(pane.view));
  gtk_widget_show(GTK_WIDGET(pane.view));
  gtk_widget_grab_focus(GTK_WIDGET(pane.view));
  watch_source_ = g_timeout_add(kMemoryPollMilliseconds, Guarded<&ReaderLayer::on_memory_watch>::call, this);
  // A ready pane's page asked for the last message area when it started: it hears the one now.
  Json messages = Json::parse(messages_, nullptr, false);
  if (messages.is_object()) send_event(kReaderMessagesEvent, messages);
  if (pane.asking) hand_book(pane);
}

void ReaderLayer::hand_book(Pane& pane) {
  std::shared_ptr<CommandReply> asking = std::move(pane.asking);
  pane.asking.reset();
  pane.given = true;
  asking->resolve_json(book_json_);
}

void ReaderLayer::prepare_later(guint delay_ms) {
  if (!host_.config.reader_ready || prepare_source_ != 0) return;
  prepare_source_ = g_timeout_add(delay_ms, Guarded<&ReaderLayer::on_prepare>::call, this);
}

// Makes the ready pane when none is there and no reader is open or opening.
void ReaderLayer::prepare() {
  if (ready_ != nullptr || phase_ != Phase::closed || host_.overlay == nullptr || host_.view == nullptr) return;
  auto find = [this] {
    auto earlier = std::make_shared<std::vector<int>>();
    for (pid_t pid : web_processes_below(getpid())) earlier->push_back(static_cast<int>(pid));
    host_.post_to_main([this, earlier] {
      if (ready_ != nullptr || phase_ != Phase::closed) {
        if (ready_ == nullptr) prepare_later(kPrepareDelayMs);
        return;
      }
      Pane& pane = free_pane();
      make_view(pane, std::move(*earlier));
      ready_ = &pane;
    });
  };
  if (host_.config.spawn_blocking) {
    host_.config.spawn_blocking(std::move(find));
  } else {
    find();
  }
}

void ReaderLayer::show_waiting(const std::string& title) {
  hide_waiting();
  if (host_.overlay == nullptr) return;
  static GtkCssProvider* style = nullptr;
  if (style == nullptr) {
    style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kWaitingStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  waiting_ = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(waiting_), "kesta-reader-waiting");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* label = gtk_label_new(title.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "kesta-reader-title");
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_size_request(label, -1, 52);
  gtk_widget_set_margin_start(label, 62);
  gtk_widget_set_margin_end(label, 62);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 48, 48);
  gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(spinner, TRUE);
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), spinner, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(waiting_), column);
  gtk_overlay_add_overlay(GTK_OVERLAY(host_.overlay), waiting_);
  gtk_widget_show_all(waiting_);
}

void ReaderLayer::hide_waiting() {
  if (waiting_ != nullptr) gtk_widget_destroy(std::exchange(waiting_, nullptr));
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
    // The page's closing animation uncovers the library, not the waiting frame.
    hide_waiting();
    expect_close(static_cast<guint>(kReaderCloseDeadlineMs));
  } else if (kind == "closed") {
    // The page's own failure (it could not learn its book, say) is the library's to say.
    const std::string failure = string_field(args, "failure");
    close(reader_failure_word(failure) ? failure : std::string(), false);
  } else {
    emit(std::move(payload));
  }
}

void ReaderLayer::exits(const Json& args) {
  exits_told_ = true;
  // The page has drawn its layer over the waiting frame: the frame goes, or its spinner,
  // turning under the page, is drawn through the page wherever it changes.
  hide_waiting();
  // A page says a panel of its own is open by saying Esc does not close it.
  panel_open_ = args.contains("escape") && args["escape"].is_boolean() && !args["escape"].get<bool>();
  if (!panel_open_ && panel_deadline_ != 0) g_source_remove(std::exchange(panel_deadline_, 0));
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

void ReaderLayer::expect_close(guint deadline_ms) {
  if (phase_ != Phase::open || close_deadline_ != 0) return;
  close_deadline_ = g_timeout_add(deadline_ms, Guarded<&ReaderLayer::on_close_deadline>::call, this);
}

void ReaderLayer::answers(bool responsive) {
  if (shown_ == nullptr || phase_ != Phase::open) return;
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
  if (shown_ == nullptr) return;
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
// answer. Only processes of a launched view are measured, and none in its launch window
// is ended.
void ReaderLayer::end_processes() {
  std::vector<int> pids = processes_;
  if (pids.empty()) return;
  auto end = [pids] {
    std::vector<pid_t> living = web_processes_below(getpid());
    for (int pid : pids) {
      if (std::find(living.begin(), living.end(), static_cast<pid_t>(pid)) == living.end()) continue;
      std::optional<double> age = age_of(static_cast<pid_t>(pid));
      if (age && *age >= kLaunchWindowSeconds) kill(static_cast<pid_t>(pid), SIGKILL);
    }
  };
  if (host_.config.spawn_blocking) {
    host_.config.spawn_blocking(std::move(end));
  } else {
    end();
  }
}

void ReaderLayer::measure() {
  if (shown_ == nullptr || !shown_->launched || measuring_ || !host_.config.spawn_blocking) return;
  measuring_ = true;
  const unsigned number = number_;
  std::vector<int> earlier = shown_->earlier;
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
  if (phase_ == Phase::closed || event.keyval != GDK_KEY_Escape || event.type != GDK_KEY_PRESS) return false;
  if ((event.state & gtk_accelerator_get_default_mod_mask()) != 0) return false;
  if (bar_ != nullptr) {
    close("unresponsive", true);
    return true;
  }
  // Before the page has drawn its layer, the opening is cancelled: nothing of the book is
  // shown yet that a closing could play on.
  if (phase_ == Phase::opening || shown_ == nullptr || !exits_told_) {
    close("", false);
    return true;
  }
  // The page closes its panel and says so; a page that does not is left all the same.
  if (panel_open_) {
    if (panel_deadline_ == 0)
      panel_deadline_ = g_timeout_add(static_cast<guint>(kReaderCloseDeadlineMs),
                                      Guarded<&ReaderLayer::on_panel_deadline>::call, this);
    return false;
  }
  expect_close(kEscapeDeadlineMs);
  return false;
}

void ReaderLayer::library_load(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) close("", false);
  if (event == WEBKIT_LOAD_FINISHED) prepare_later(kPrepareDelayMs);
}

bool ReaderLayer::serves(WebKitWebView* requester) const {
  return requester != nullptr && shown_ != nullptr && requester == shown_->view;
}

void ReaderLayer::send_event(std::string_view name, const Json& payload) {
  if (shown_ == nullptr || shown_->view == nullptr || !host_.shows_own_page(shown_->view)) return;
  std::string script = event_script(name, payload);
  webkit_web_view_evaluate_javascript(shown_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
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
  for (guint* source : {&close_deadline_, &panel_deadline_, &watch_source_}) {
    if (*source != 0) g_source_remove(std::exchange(*source, 0));
  }
  if (bar_ != nullptr) gtk_widget_destroy(std::exchange(bar_, nullptr));
  hide_waiting();
  if (Pane* pane = std::exchange(shown_, nullptr)) {
    const bool may_wait = host_.config.reader_ready && ready_ == nullptr && !pane->given;
    if (!pane->launched || (may_wait && !unanswering)) {
      // Its page never had the book, or WebKit has not finished starting its process,
      // which must not be ended now: it leaves the window, and waits as the ready pane
      // or, when it may not, goes once it is launched (on_view_load).
      if (gtk_widget_get_parent(GTK_WIDGET(pane->view)) != nullptr)
        gtk_container_remove(GTK_CONTAINER(host_.overlay), GTK_WIDGET(pane->view));
      if (may_wait) {
        ready_ = pane;
      } else {
        pane->given = true;
      }
    } else {
      // A process that no longer answers would not hear that its page closed.
      if (unanswering) end_processes();
      drop_view(*pane);
    }
  }
  processes_.clear();
  ending_.clear();
  exits_told_ = false;
  panel_open_ = false;
  if (host_.view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(host_.view));
  Json payload = Json::object();
  payload["kind"] = "closed";
  if (!failure.empty()) payload["failure"] = failure;
  emit(std::move(payload));
  prepare_later(kPrepareDelayMs);
}

void ReaderLayer::on_view_close(WebKitWebView* view, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  if (layer->shown_ != nullptr && view == layer->shown_->view) layer->close("", false);
}

// The view's first load committed: its process runs and has answered WebKit.
void ReaderLayer::on_view_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  Pane* pane = layer->pane_of(view);
  if (pane == nullptr || event != WEBKIT_LOAD_COMMITTED || pane->launched) return;
  pane->launched = true;
  // A pane left over from an opening closed while it was starting goes now.
  if (pane != layer->shown_ && pane != layer->ready_) layer->drop_view(*pane);
}

void ReaderLayer::on_view_unmap(GtkWidget*, gpointer data) {
  // A drag over the reader's view ends for the page when the view goes.
  static_cast<ReaderLayer*>(data)->host_.end_file_drag();
}

void ReaderLayer::on_responsive(GObject* object, GParamSpec*, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  if (layer->shown_ == nullptr || WEBKIT_WEB_VIEW(object) != layer->shown_->view) return;
  layer->answers(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(object)) != FALSE);
}

void ReaderLayer::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  // The view is not taken away inside its own signal: WebKit goes on using it after.
  const unsigned number = layer->number_;
  later([layer, view, number, reason] {
    Pane* pane = layer->pane_of(view);
    if (pane == nullptr) return;
    // Its process ended, whatever it was doing: the pane goes, a ready one is made again.
    pane->launched = true;
    if (pane == layer->shown_) {
      if (number == layer->number_ && layer->phase_ == Phase::open) layer->ended(reason);
      return;
    }
    if (pane == layer->ready_) layer->ready_ = nullptr;
    layer->drop_view(*pane);
    layer->prepare_later(kPrepareDelayMs);
  });
}

void ReaderLayer::on_bar_response(GtkInfoBar*, gint, gpointer data) {
  static_cast<ReaderLayer*>(data)->close("unresponsive", true);
}

// The press still reaches the page, which closes with its animation when it can.
gboolean ReaderLayer::on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  if (layer->shown_ == nullptr || widget != GTK_WIDGET(layer->shown_->view) || event->type != GDK_BUTTON_PRESS ||
      event->button != 1)
    return FALSE;
  const GdkRectangle& button = layer->close_button_;
  if (event->x >= button.x && event->x < button.x + button.width && event->y >= button.y &&
      event->y < button.y + button.height)
    layer->expect_close(static_cast<guint>(kReaderCloseDeadlineMs));
  return FALSE;
}

gboolean ReaderLayer::on_memory_watch(gpointer data) {
  static_cast<ReaderLayer*>(data)->measure();
  return G_SOURCE_CONTINUE;
}

// Leaving was asked and the reader's page has not closed: its last saved place stands,
// and the library page hears that the reader closed. Its process, busy drawing, would
// end only once it got round to it: the host ends it now.
gboolean ReaderLayer::on_close_deadline(gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  layer->close_deadline_ = 0;
  layer->close("", true);
  return G_SOURCE_REMOVE;
}

// Esc was pressed while the page said a panel was open, and the page has not said since
// that it closed it: a page too busy to close its panel is left.
gboolean ReaderLayer::on_panel_deadline(gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  layer->panel_deadline_ = 0;
  if (layer->panel_open_) layer->close("", true);
  return G_SOURCE_REMOVE;
}

gboolean ReaderLayer::on_prepare(gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  layer->prepare_source_ = 0;
  layer->prepare();
  return G_SOURCE_REMOVE;
}

}  // namespace kesta::platform::gtk
