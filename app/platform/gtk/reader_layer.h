// The reader's layer of the GTK host: everything of the reader on the host side. While a
// book is open, a web view of its own lies over the library's in the window's overlay, in
// a web process of its own, with its own end of the command bridge (the reader's calls
// are routed here, and only here), the only view the book scheme answers, the library's
// message area and drop target relayed to it, and the host's watch over its process. The
// window host owns one and calls the few functions below; nothing else reads or writes
// its state. Main thread only. Its code is in four files by what it does: reader_layer.cpp
// (the operations, closing, the waiting frame), reader_panes.cpp, reader_watch.cpp (the
// watch of the reader's process) and reader_keys.cpp (leaving).
//
// Every reader opened gets a number, handed back to the library page by "open" and
// carried by each "reader" event, so that a report of an earlier reader never reaches the
// library page's listener of a later one. Each reader ends with exactly one "closed"
// event, whichever way it ends.
//
// Names used here: a pane is one web view of the reader's page (index.html?reader) with
// its web process and its end of the bridge; the shown pane is the one of the reader open
// or opening; the ready pane is one made ahead, its page loaded and waiting for a book;
// the waiting frame is the host's own drawing of the reader (its cloth, the book's title,
// a spinner), shown the moment Read is asked and lying under the shown pane.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/window_host.h"
#include "core/json/json.h"

namespace kesta::platform::gtk {

class GtkWindowHost;
class ReaderLayer;

// One end of the command bridge: the library's view (reader null), or a pane's.
// A reader's end lives as long as the layer, and names the view it serves now (null
// while it serves none), so that a message read on a worker finds whether its view is
// still there.
struct BridgeEnd {
  GtkWindowHost* host = nullptr;
  ReaderLayer* reader = nullptr;
  WebKitWebView* view = nullptr;
};

class ReaderLayer {
 public:
  explicit ReaderLayer(GtkWindowHost& host);
  ~ReaderLayer();
  ReaderLayer(const ReaderLayer&) = delete;
  ReaderLayer& operator=(const ReaderLayer&) = delete;

  // The library page's reader operations (open, close, the card's place, the message
  // area's state): true when `name` is one of them, answered here.
  //   open answers at once with the reader's number ({"reader": n}) and shows the waiting
  //   frame; the book goes to the ready pane when there is one, else to one made now.
  //   close names the reader it means ({"reader": n}; without a number, whichever is open)
  //   and cancels one still opening.
  bool answer_library(const std::string& name, const Json& args, const std::shared_ptr<CommandReply>& reply);

  // A command of a pane's page (its end of the bridge): true when it was answered
  // here (one of the reader's own operations, or refused as not a reader's); false for one
  // the bridge routes as the library's.
  bool answer_reader(const BridgeEnd& end, const std::string& name, const Json& args,
                     const std::shared_ptr<CommandReply>& reply);

  // A key pressed in the window before the view with the focus sees it (true: the key
  // was taken). Esc leaves the reader unless its page has said, and still says, that a
  // panel of its own is open: before its page has drawn it cancels the opening at once;
  // otherwise the page gets the key and plays its closing, and the host takes the view
  // away itself when the page has not closed soon after.
  bool key(const GdkEventKey& event);

  // The library's page loads anew (started: the page that would hear of the reader is
  // gone) or has loaded (finished: the ready pane is made once it is idle).
  void library_load(WebKitLoadEvent event);

  // Whether a request made by this view may be answered by a reader-only scheme.
  bool serves(WebKitWebView* requester) const;

  // Tells the library page of this reader: a `reader` event carrying the reader's number,
  // so that the library acts only on what its own reader says.
  void emit(Json payload) const;

 private:
  enum class Phase { closed, opening, open };

  struct Pane {
    BridgeEnd end;
    WebKitWebView* view = nullptr;  // a reference of the pane's own
    WebKitUserContentManager* content_manager = nullptr;
    // Web processes that were there before its own: its process is any other.
    std::vector<int> earlier;
    // Its first load committed: WebKit has its process running. Before that the host
    // never ends it (WebKit aborts the program when a process it starts dies before it
    // has sent its id).
    bool launched = false;
    // Its page has been handed a book: it can no longer be made ready for another.
    bool given = false;
    // Its page's request for its book, held until a book is opened in it.
    std::shared_ptr<CommandReply> asking;
  };

  void open(const Json& args, std::shared_ptr<CommandReply> reply);
  void close_asked(const Json& args);
  void scene_changed(const Json& args);
  void show_messages(const Json& args, const std::shared_ptr<CommandReply>& reply);
  void message_action(const Json& args, const std::shared_ptr<CommandReply>& reply);
  void send_event(std::string_view name, const Json& payload);

  Pane* pane_of(WebKitWebView* view);
  Pane& free_pane();
  void make_view(Pane& pane, std::vector<int> earlier);
  void drop_view(Pane& pane);
  void show(Pane& pane);
  void hand_book(Pane& pane);
  void prepare_later(guint delay_ms);
  void prepare();
  void show_waiting(const std::string& title);
  void hide_waiting();

  void report(const Json& args, const std::shared_ptr<CommandReply>& reply);
  void answers(bool responsive);
  void ended(WebKitWebProcessTerminationReason reason);
  // Starts the watch over the shown pane's process (a measure four times a second).
  void start_watch();
  void measure();
  void end_processes(std::vector<int> pids);
  void expect_close(guint deadline_ms);
  void exits(const Json& args);
  // Takes the view and its process away and tells the library page why (an empty
  // failure: the reader was closed). `unanswering`: its process may not answer, so the
  // host ends it rather than wait on it (once it is launched).
  void close(const std::string& failure, bool unanswering);

  static void on_view_close(WebKitWebView* view, gpointer data);
  static void on_view_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_view_unmap(GtkWidget* widget, gpointer data);
  static void on_responsive(GObject* object, GParamSpec* spec, gpointer data);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_bar_response(GtkInfoBar* bar, gint response, gpointer data);
  static gboolean on_memory_watch(gpointer data);
  static gboolean on_close_deadline(gpointer data);
  static gboolean on_panel_deadline(gpointer data);
  static gboolean on_prepare(gpointer data);
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data);

  GtkWindowHost& host_;
  Phase phase_ = Phase::closed;
  // The number of the reader opened last; answers that come back for another are dropped.
  unsigned number_ = 0;
  // Every pane made so far, kept (empty once its view is gone) for the life of the layer:
  // a message read on a worker holds its end. A free one is used again.
  std::vector<std::unique_ptr<Pane>> panes_;
  Pane* shown_ = nullptr;
  Pane* ready_ = nullptr;
  GtkWidget* waiting_ = nullptr;  // the waiting frame, while it shows
  GtkWidget* bar_ = nullptr;      // the host's own "not responding" bar, while it shows
  std::string book_json_;         // the book record the library page handed over
  std::string not_responding_text_ = "This book is not responding";
  std::string close_text_ = "Close";
  // The state of the library's message area the library page handed last, as JSON text:
  // what a reader's page shows when it starts.
  std::string messages_ = "null";
  // The shown reader's own web processes, as last measured.
  std::vector<int> processes_;
  guint watch_source_ = 0;
  guint prepare_source_ = 0;
  bool measuring_ = false;
  // Set once leaving was asked (Esc, the Close button, the page said it is closing): when
  // its page does not finish in time, the host closes the view itself.
  guint close_deadline_ = 0;
  // Set by Esc while the page says a panel is open: the page closes its panel and says
  // so, or the reader is left.
  guint panel_deadline_ = 0;
  // How the reader's page can be left, as it last said: whether it has said at all (its
  // reader is drawn), whether a panel of its own is open, where its Close button is.
  bool exits_told_ = false;
  bool panel_open_ = false;
  GdkRectangle close_button_{0, 0, 0, 0};
  // Why the host ended the reader's process, when it did ("memory").
  std::string ending_;
};

}  // namespace kesta::platform::gtk
