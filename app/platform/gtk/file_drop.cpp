// Files dragged onto the window reach the page as four events:
//   "drag-enter" {paths, position: {x, y}}, "drag-over" {position},
//   "drag-drop" {paths, position}, "drag-leave" {}.
// Only drags from other programs that carry files (text/uri-list) are taken; drags that
// start inside the page stay the web view's own. GTK sends "leave" right before "drop",
// so a leave is held back for a moment and dropped when a drop follows. While a book is
// read the reader's view lies over the library's and gets the drag: the reader layer
// attaches the same target to it, and its events go to the library page too, which
// imports what is dropped as it does on the library (the reader is the same window to
// the user). Main thread.
#include "app/platform/gtk/gtk_host.h"

namespace kesta::platform::gtk {

namespace {

constexpr guint kLeaveDelayMs = 50;

GdkAtom uri_list_target(GtkWidget* widget, GdkDragContext* context) {
  static GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  GtkTargetList* list = gtk_target_list_new(&entry, 1);
  GdkAtom found = gtk_drag_dest_find_target(widget, context, list);
  gtk_target_list_unref(list);
  return found;
}

bool is_outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && uri_list_target(widget, context) != GDK_NONE;
}

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

Json local_paths(GtkSelectionData* selection) {
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uris != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) paths.push_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

void cancel_pending_leave(GtkWindowHost* host) {
  if (host->drop.leave_source != 0) {
    g_source_remove(host->drop.leave_source);
    host->drop.leave_source = 0;
  }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (!host->drop.inside && !is_outside_file_drag(widget, context)) return FALSE;
  cancel_pending_leave(host);
  host->drop.x = x;
  host->drop.y = y;
  if (!host->drop.inside) {
    host->drop.inside = true;
    host->drop.waiting_enter_data = true;
    gtk_drag_get_data(widget, context, uri_list_target(widget, context), time);
  } else if (!host->drop.waiting_enter_data) {
    host->emit("drag-over", Json{{"position", position(x, y)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  host->drop.leave_source = 0;
  if (host->drop.inside && !host->drop.dropping) {
    host->drop.inside = false;
    host->drop.waiting_enter_data = false;
    host->emit("drag-leave", Json::object());
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (!host->drop.inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_pending_leave(host);
  host->drop.leave_source = g_timeout_add(kLeaveDelayMs, Guarded<send_leave>::call, host);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (!host->drop.inside) return FALSE;
  cancel_pending_leave(host);
  host->drop.dropping = true;
  host->drop.x = x;
  host->drop.y = y;
  gtk_drag_get_data(widget, context, uri_list_target(widget, context), time);
  return TRUE;
}

// The place of a data answer is not kept by GTK: positions come from the last motion.
void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* host = static_cast<GtkWindowHost*>(data);
  if (!host->drop.waiting_enter_data && !host->drop.dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Answers come in the order they were asked for: the enter's paths first.
  if (host->drop.waiting_enter_data) {
    host->drop.waiting_enter_data = false;
    host->emit("drag-enter",
               Json{{"paths", local_paths(selection)}, {"position", position(host->drop.x, host->drop.y)}});
    return;
  }
  host->drop.dropping = false;
  host->drop.inside = false;
  host->emit("drag-drop", Json{{"paths", local_paths(selection)}, {"position", position(host->drop.x, host->drop.y)}});
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void connect_drop(GtkWidget* widget, GtkWindowHost* host) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(Guarded<on_motion>::call), host);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(Guarded<on_leave>::call), host);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(Guarded<on_drop>::call), host);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(Guarded<on_data>::call), host);
}

}  // namespace

void GtkWindowHost::install_file_drop(GtkWidget* target) { connect_drop(target, this); }

// A view is taken away (the reader closed) while a drag is over it: GTK tells it nothing
// more, so the drag ends here for the page; a drop whose data had not come yet is lost
// with the view. The next motion over the library's view starts afresh.
void GtkWindowHost::end_file_drag() {
  cancel_pending_leave(this);
  if (!drop.inside && !drop.dropping) return;
  drop.inside = false;
  drop.dropping = false;
  drop.waiting_enter_data = false;
  emit("drag-leave", Json::object());
}

}  // namespace kesta::platform::gtk
