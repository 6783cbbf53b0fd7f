// The reader's layer of the GTK host: while a book is open, a web view of its own laid
// over the library's in the window's overlay, in a web process of its own, with its own
// end of the command bridge, the only view the book scheme answers, and the host's watch
// over its process. The window host owns one and calls the few functions below; nothing
// else reads or writes its state. Main thread only, except where a function says so.
//
// Every reader opened gets a number, handed back to the library page by "open" and
// carried by each "reader" event, so that a report of an earlier reader never reaches the
// library page's listener of a later one. Each reader ends with exactly one "closed"
// event, whichever way it ends.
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

// One end of the command bridge: the library's view (reader null), or the reader's.
struct BridgeEnd {
  GtkWindowHost* host = nullptr;
  ReaderLayer* reader = nullptr;
};

class ReaderLayer {
 public:
  explicit ReaderLayer(GtkWindowHost& host);
  ~ReaderLayer();
  ReaderLayer(const ReaderLayer&) = delete;
  ReaderLayer& operator=(const ReaderLayer&) = delete;

  // The library page's two operations. Opening answers at once with the reader's number
  // ({"reader": n}); its view is made once the web processes there before it are known.
  // A close names the reader it means ({"reader": n}; without a number, whichever is
  // open) and cancels one that has no view yet.
  void open(const Json& args, std::shared_ptr<CommandReply> reply);
  void close_asked(const Json& args);
  // Where the book's card stands now ({"volume": {left, top, width, height}}): passed on
  // to the reader's page, checked.
  void scene_changed(const Json& args);

  // A command of the reader's page, already allowed by reader_may_call: true when it is
  // one of the reader's own operations, answered here; false for any other, which the
  // bridge routes as the library's.
  bool answer(const std::string& name, const Json& args, const std::shared_ptr<CommandReply>& reply);

  // A key pressed in the window before the view with the focus sees it: Esc leaves a
  // reader whose process does not answer (true: the key was taken). Esc that the reader's
  // page said would close it starts the host's wait for its close, as its Close button
  // does: a page too busy drawing to see them is closed all the same.
  bool key(const GdkEventKey& event);

  // The library's page loads anew: the page that would hear of the reader is gone.
  void library_reloaded();

  // Whether a request made by this view may be answered by a reader-only scheme.
  bool serves(WebKitWebView* requester) const;

  // The reader's view while there is one (null otherwise): for what is attached to it
  // from outside, such as a drag destination for files dropped while reading. It goes
  // away with close; nothing may keep it.
  WebKitWebView* view() const { return view_; }

  // The end of the command bridge the reader's view posts to.
  BridgeEnd* bridge_end() { return &end_; }

  // Sends an event to the reader's page, window.__kestaEvent(name, payload), when its
  // view shows the program's page; dropped otherwise.
  void send_event(std::string_view name, const Json& payload);

  // Tells the library page of this reader: a `reader` event carrying the reader's number,
  // so that the library acts only on what its own reader says.
  void emit(Json payload) const;

 private:
  enum class Phase { closed, opening, open };

  void show(unsigned number);
  void report(const Json& args, const std::shared_ptr<CommandReply>& reply);
  void answers(bool responsive);
  void ended(WebKitWebProcessTerminationReason reason);
  void measure();
  void end_processes();
  void expect_close();
  void exits(const Json& args);
  // Takes the view and its process away and tells the library page why (an empty
  // failure: the reader was closed). `unanswering`: its process may not answer, so the
  // host ends it rather than wait on it.
  void close(const std::string& failure, bool unanswering);

  static void on_view_close(WebKitWebView* view, gpointer data);
  static void on_responsive(GObject* object, GParamSpec* spec, gpointer data);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_bar_response(GtkInfoBar* bar, gint response, gpointer data);
  static gboolean on_memory_watch(gpointer data);
  static gboolean on_close_deadline(gpointer data);
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data);

  GtkWindowHost& host_;
  BridgeEnd end_;
  Phase phase_ = Phase::closed;
  // The number of the reader opened last; answers that come back for another are dropped.
  unsigned number_ = 0;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* bar_ = nullptr;  // the host's own "not responding" bar, while it shows
  std::string book_json_;     // the book record the library page handed over
  std::string not_responding_text_ = "This book is not responding";
  std::string close_text_ = "Close";
  // Web processes that were there before the reader's: the reader's is any other.
  std::vector<int> earlier_processes_;
  // The reader's own web processes, as last measured.
  std::vector<int> processes_;
  guint watch_source_ = 0;
  bool measuring_ = false;
  // Set once the reader's page said it is closing: when its page does not finish in time,
  // the host closes the view itself.
  guint close_deadline_ = 0;
  // How the reader's page can be left, as it last said: whether Esc closes it now (not
  // while one of its panels is open), and where its Close button is in the view.
  bool escape_closes_ = false;
  GdkRectangle close_button_{0, 0, 0, 0};
  // Why the host ended the reader's process, when it did ("memory").
  std::string ending_;
};

}  // namespace kesta::platform::gtk
