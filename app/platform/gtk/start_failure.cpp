// The start-up failure's message box on GTK: a GtkMessageDialog run in a main loop of its
// own, so it works whether or not the window host got as far as its own loop.
#include "app/platform/start_failure.h"

#include <gtk/gtk.h>

namespace kesta::platform {

void show_start_failure(const std::string& sentence) {
  // Opens the display when the window host did not (or answers that there is none).
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             "Kesta could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", sentence.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kesta could not start");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Takes the keyboard: Return answers the box.
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Lets the display take the box away before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace kesta::platform
