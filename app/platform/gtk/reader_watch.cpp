// The watch of the reader's process (reader_layer.h). Main thread only; what reads /proc
// or ends a process runs on a worker (spawn_blocking), and its answer comes back to the
// main loop.
//
// When the shown pane's process stops answering, the host's own bar ("This book is not
// responding", with Close, and Esc) leaves it without its help. When its anonymous
// memory passes kReaderMemoryLimit, measured four times a second, the host ends the
// process at once; when it ends on its own, WebKit says so. Either way the view is taken
// away and the library page told why.
//
// WebKit aborts the whole program when one of its processes dies before it has sent its
// id back ("readPIDFromPeer: Unexpected short read from PID socket"), which nothing here
// can catch. So only the processes of a launched pane are measured, and none is ended
// inside its launch window: one that passes the limit there is ended by the first
// measure after the window.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_host.h"
#include "app/platform/gtk/reader_layer.h"
#include "app/platform/gtk/reader_parts.h"
#include "app/platform/process_memory.h"

namespace kesta::platform::gtk {

namespace {

// The reader's process is ended past this much anonymous memory: far above what a book
// with large pictures needs (under 400 MB), and small enough that the machine is never
// pressed for it.
constexpr std::uint64_t kReaderMemoryLimit = 1024ull * 1024 * 1024;
// How often the shown pane's processes are measured: one that passes the limit is found,
// and ended, at most this long (and the measure's own time) after, well within a second
// (a picture decoded whole grows a process by gigabytes in half a second).
constexpr guint kMemoryPollMilliseconds = 250;
// A process younger than this is never ended by the host: WebKit may not have its id yet
// (a view closed while starting leaves such a process behind for a moment, and another
// view's measure may count it), and ending it then would abort the program.
constexpr double kLaunchWindowSeconds = 2.0;

}  // namespace

void ReaderLayer::start_watch() {
  ending_.clear();
  processes_.clear();
  measuring_ = false;
  if (watch_source_ != 0) g_source_remove(watch_source_);
  watch_source_ = g_timeout_add(kMemoryPollMilliseconds, Guarded<&ReaderLayer::on_memory_watch>::call, this);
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

// Ends the reader's web processes `pids` on a worker, each only while it is still a web
// process of this program and out of its launch window: an end the host decides and one
// the process meets by itself take the same road through WebKit (a crash of the view's
// process), and the host need not wait on the view to end a process that does not answer.
void ReaderLayer::end_processes(std::vector<int> pids) {
  if (pids.empty()) return;
  auto end = [pids = std::move(pids)] { end_web_processes(getpid(), pids, kLaunchWindowSeconds); };
  if (host_.config.spawn_blocking) {
    host_.config.spawn_blocking(std::move(end));
  } else {
    end();
  }
}

// Measures the shown pane's processes on a worker. One past the limit is ended as soon as
// the answer is back; one past it inside its launch window is ended by the first measure
// after the window, as every measure ends whatever is past the limit then.
void ReaderLayer::measure() {
  if (shown_ == nullptr || !shown_->launched || measuring_ || !host_.config.spawn_blocking) return;
  measuring_ = true;
  const unsigned number = number_;
  std::vector<int> earlier = shown_->earlier;
  host_.config.spawn_blocking([this, number, earlier = std::move(earlier)] {
    auto measured = std::make_shared<std::vector<MeasuredProcess>>(measure_web_processes(getpid(), earlier));
    host_.post_to_main([this, number, measured] {
      if (number != number_ || phase_ != Phase::open) return;
      measuring_ = false;
      processes_.clear();
      for (const MeasuredProcess& process : *measured) processes_.push_back(process.pid);
      std::vector<int> due = due_to_end(*measured, kReaderMemoryLimit, kLaunchWindowSeconds);
      if (due.empty()) return;
      // Set before the end is asked: WebKit's word that the process ended comes after it.
      ending_ = "memory";
      end_processes(std::move(due));
    });
  });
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

gboolean ReaderLayer::on_memory_watch(gpointer data) {
  static_cast<ReaderLayer*>(data)->measure();
  return G_SOURCE_CONTINUE;
}

}  // namespace kesta::platform::gtk
