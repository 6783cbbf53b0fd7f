// Native open and save dialogs of the GTK host (GtkFileChooserNative, which uses the
// desktop portal when there is one). The page calls them as host operations:
//   host:dialog.open {title?, directory?, multiple?, defaultPath?, filters?}
//     -> null when cancelled, a path, or a list of paths when `multiple`
//   host:dialog.save {title?, defaultPath?, filters?} -> null when cancelled, or a path
// `filters` is a list of {name, extensions: ["epub", …]}. Every dialog opens on a folder
// (dialog_folder.h): the asked one, else the last one a dialog answered with, else home.
// Main thread; the answer is given when the user closes the dialog.
#include "app/platform/dialog_folder.h"
#include "app/platform/gtk/gtk_host.h"
#include "core/text/ascii.h"

namespace kesta::platform::gtk {

namespace {

struct DialogCall {
  std::shared_ptr<CommandReply> reply;
  bool multiple = false;
  GtkWindowHost* host = nullptr;
  bool chooses_folder = false;
};

std::string text_arg(const Json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_arg(const Json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// "*.epub" matched whatever the letter case of the file name: "*.[eE][pP][uU][bB]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = ascii_lower(c);
    char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto found = args.find("filters");
  if (found == args.end() || !found->is_array()) return;
  for (const Json& entry : *found) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(entry, "name").c_str());
    auto extensions = entry.find("extensions");
    if (extensions != entry.end() && extensions->is_array()) {
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) continue;
        std::string text = extension.get<std::string>();
        gtk_file_filter_add_pattern(filter, text == "*" ? "*" : any_case_pattern(text).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    call->reply->resolve_json("null");
  } else {
    Json paths = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    if (!paths.empty()) {
      call->host->last_dialog_folder = answered_folder(paths[0].get<std::string>(), call->chooses_folder);
    }
    if (call->multiple) {
      call->reply->resolve_json(paths.dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
      call->reply->resolve_json(paths.empty() ? "null" : paths[0].dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
  delete call;
  g_object_unref(dialog);
}

void open_on_folder(GtkFileChooser* chooser, const GtkWindowHost& host, const std::string& asked) {
  const char* home = g_get_home_dir();
  std::filesystem::path folder = dialog_start_folder(asked, host.last_dialog_folder, home != nullptr ? home : "/");
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

void show(GtkFileChooserNative* dialog, DialogCall* call) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(Guarded<on_response>::call), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void GtkWindowHost::open_dialog(const Json& args, std::shared_ptr<CommandReply> reply) {
  bool directory = flag_arg(args, "directory");
  auto* call = new DialogCall{std::move(reply), flag_arg(args, "multiple"), this, directory};
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? (directory ? "Choose a folder" : "Open") : title.c_str(), GTK_WINDOW(window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, call->multiple);
  open_on_folder(chooser, *this, text_arg(args, "defaultPath"));
  if (!directory) add_filters(chooser, args);
  show(dialog, call);
}

void GtkWindowHost::save_dialog(const Json& args, std::shared_ptr<CommandReply> reply) {
  auto* call = new DialogCall{std::move(reply), false, this, false};
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? "Save" : title.c_str(), GTK_WINDOW(window),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string suggested = text_arg(args, "defaultPath");
  open_on_folder(chooser, *this, suggested);
  if (!suggested.empty())
    gtk_file_chooser_set_current_name(chooser, std::filesystem::path(suggested).filename().c_str());
  add_filters(chooser, args);
  show(dialog, call);
}

}  // namespace kesta::platform::gtk
