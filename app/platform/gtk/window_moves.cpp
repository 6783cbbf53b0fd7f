// Drag regions of the GTK host: elements of the page marked with the attribute
// data-kesta-drag-region move the window when dragged with the left button, and a
// double-click on one toggles maximisation. The host's own script in the page's top
// frame watches the mouse and calls the host operations; the move itself starts from
// the last button press that GTK saw on a view (the library's or the reader's). Main thread.
#include "app/platform/gtk/gtk_host.h"

namespace kesta::platform::gtk {

namespace {

constexpr const char kDragRegionScript[] = R"JS(
(function () {
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.kesta;
  if (!bridge) return;
  function call(cmd) { bridge.postMessage({ cmd: cmd, args: {} }).catch(function () {}); }
  function isRegion(target) { return target instanceof Element && target.hasAttribute('data-kesta-drag-region'); }
  var pressed = null;
  document.addEventListener('mousedown', function (e) {
    pressed = e.button === 0 && isRegion(e.target) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  document.addEventListener('mousemove', function (e) {
    if (!pressed) return;
    if (!(e.buttons & 1)) { pressed = null; return; }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 4) return;
    pressed = null;
    call('host:window.start_dragging');
  }, true);
  document.addEventListener('mouseup', function () { pressed = null; }, true);
  document.addEventListener('dblclick', function (e) {
    if (e.button === 0 && isRegion(e.target)) call('host:window.toggle_maximize');
  }, true);
})();
)JS";

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  host->last_press = PressPoint{true, static_cast<int>(event->button), static_cast<int>(event->x_root),
                                static_cast<int>(event->y_root), event->time};
  return FALSE;
}

}  // namespace

void GtkWindowHost::install_drag_regions(WebKitUserContentManager* manager, WebKitWebView* target) {
  WebKitUserScript* script = webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(target, "button-press-event", G_CALLBACK(Guarded<on_button_press>::call), this);
}

void GtkWindowHost::start_dragging() {
  if (window == nullptr || !last_press.valid) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window), last_press.button, last_press.root_x, last_press.root_y,
                             last_press.time);
}

void GtkWindowHost::toggle_maximize() {
  if (window == nullptr) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window))) {
    gtk_window_unmaximize(GTK_WINDOW(window));
  } else {
    gtk_window_maximize(GTK_WINDOW(window));
  }
}

}  // namespace kesta::platform::gtk
