// The reader's panes (reader_layer.h): its web views, made, shown, handed their book and
// taken away, and the ready pane made ahead. Main thread only; the look for the web
// processes already there runs on a worker.
//
// A view made without a related view gets a web process of its own, so whatever a book's
// content costs WebKit (pictures, drawings, fonts, style, deep markup) is spent there:
// the library's process keeps answering. All views share one web context, the only one
// WebDriver may drive, so under automation a pane is a window of its own to it.
//
// The book comes sooner when a ready pane waits: WebKitGTK has no call to start a web
// process ahead, so the host makes a hidden pane once the library is idle (and again
// after each reading), whose page loads and asks for its book; that request is answered
// when a book is opened in it.
//
// WebKit aborts the whole program when one of its processes dies before it has sent its
// id back ("readPIDFromPeer: Unexpected short read from PID socket"), which nothing here
// can catch. So the host never destroys a pane's view before the view's first load has
// committed (the pane is launched): a reader closed before that is hidden and becomes the
// ready pane, its page never handed the book (or, when no ready pane is kept, goes once
// it is launched).
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_host.h"
#include "app/platform/gtk/reader_layer.h"
#include "app/platform/gtk/reader_parts.h"
#include "app/platform/process_memory.h"
#include "app/platform/reader_bridge.h"

namespace kesta::platform::gtk {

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
  exits_told_ = false;
  panel_open_ = false;
  close_button_ = GdkRectangle{0, 0, 0, 0};
  gtk_overlay_add_overlay(GTK_OVERLAY(host_.overlay), GTK_WIDGET(pane.view));
  gtk_widget_show(GTK_WIDGET(pane.view));
  gtk_widget_grab_focus(GTK_WIDGET(pane.view));
  start_watch();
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

gboolean ReaderLayer::on_prepare(gpointer data) {
  auto* layer = static_cast<ReaderLayer*>(data);
  layer->prepare_source_ = 0;
  layer->prepare();
  return G_SOURCE_REMOVE;
}

}  // namespace kesta::platform::gtk
