// The window theme of the GTK host: the page sets "light", "dark", or null to follow the
// system again. GTK's dark-theme preference also decides the page's
// prefers-color-scheme. Main thread.
#include "app/platform/gtk/gtk_host.h"

namespace kesta::platform::gtk {

namespace {

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void GtkWindowHost::remember_system_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &system_prefers_dark, nullptr);
  system_theme_name = name != nullptr ? name : "";
  g_free(name);
}

Result<void, std::string> GtkWindowHost::set_theme(const Json& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return fail(std::string("the window theme cannot be changed"));
  if (theme.is_null()) {
    g_object_set(settings, "gtk-theme-name", system_theme_name.c_str(), "gtk-application-prefer-dark-theme",
                 system_prefers_dark, nullptr);
    return {};
  }
  if (!theme.is_string() || (theme != "light" && theme != "dark")) {
    return fail(
        std::string("invalid args `theme` for command `host:window.set_theme`: "
                    "expected \"light\", \"dark\" or null"));
  }
  bool dark = theme == "dark";
  std::string name = system_theme_name;
  // A theme whose dark look is its own name ("Adwaita-dark") would stay dark.
  if (!dark && ends_with(name, "-dark")) name.resize(name.size() - 5);
  g_object_set(settings, "gtk-theme-name", name.c_str(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
  return {};
}

}  // namespace kesta::platform::gtk
