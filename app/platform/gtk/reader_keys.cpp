// Leaving the reader (reader_layer.h): Esc, the page's own Close button and the
// deadlines that keep leaving from waiting on the reader's page. Main thread only.
//
// Leaving never waits on the reader's page: Esc leaves unless the page says a panel of
// its own is open, and once leaving was asked the page has a deadline to finish its
// closing, then the host closes the view itself. Closing destroys the view, and its
// process goes with it.
#include "app/platform/gtk/gtk_host.h"
#include "app/platform/gtk/reader_layer.h"
#include "app/platform/gtk/reader_parts.h"
#include "app/platform/reader_bridge.h"

namespace kesta::platform::gtk {

namespace {

// Esc gives the page's closing animation (320 ms) this long: a page too busy to play it
// is left within a second, the view's going and the library's redrawing included.
constexpr guint kEscapeDeadlineMs = 500;

}  // namespace

void ReaderLayer::exits(const Json& args) {
  exits_told_ = true;
  // The page has drawn over the waiting frame: the frame goes, or its spinner, turning
  // under the page, is drawn through the page wherever it changes.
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

bool ReaderLayer::key(const GdkEventKey& event) {
  if (phase_ == Phase::closed || event.keyval != GDK_KEY_Escape || event.type != GDK_KEY_PRESS) return false;
  if ((event.state & gtk_accelerator_get_default_mod_mask()) != 0) return false;
  if (bar_ != nullptr) {
    close("unresponsive", true);
    return true;
  }
  // Before the page has drawn the reader, the opening is cancelled: nothing of the book is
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

}  // namespace kesta::platform::gtk
