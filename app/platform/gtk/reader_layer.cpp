// The reader layer (reader_layer.h): the library page's reader operations and the
// reader page's own, closing a reader, the events both pages hear and the host's own
// drawing of a reader, the waiting frame. Main thread only. The panes are in
// reader_panes.cpp, the watch of the reader's process in reader_watch.cpp, leaving by
// Esc and by the page's Close button in reader_keys.cpp.
//
// Read shows something at once: the waiting frame is drawn by the host itself, on the
// window's thread, before any web process is asked for anything, and lies under the
// shown pane until the reader's page covers it.
#include "app/platform/gtk/reader_layer.h"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_host.h"
#include "app/platform/gtk/reader_parts.h"
#include "app/platform/process_memory.h"
#include "app/platform/reader_bridge.h"

namespace kesta::platform::gtk {

namespace {

// Longer texts handed for the host's own bar are cut (no translation is near this).
constexpr std::size_t kMaxText = 200;
constexpr std::size_t kMaxErrorText = 2000;
// A book title is shown in the waiting frame cut to this many bytes.
constexpr std::size_t kMaxTitle = 300;
// A state far longer than any message area holds (thousands of warnings of an import)
// is refused: the reader's page would have to draw all of it.
constexpr std::size_t kMaxMessagesBytes = std::size_t{4} << 20;

// The waiting frame is drawn like the reader's page: a dark cloth, a bar of 52 px.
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
      if (unanswering) end_processes(processes_);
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

}  // namespace kesta::platform::gtk
