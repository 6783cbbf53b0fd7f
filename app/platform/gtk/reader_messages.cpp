// The library's message area and drop target while a book is read. Both are drawn by the
// library's page, which lies under the reader's view then: the library page hands their
// state to the host whenever it changes, the host keeps the last one and tells the
// reader's page, which draws them over the book and asks for the last one when it
// starts (its view is made after the library's first hand-over). A button pressed there
// comes back to the library page as a report; the library acts on it only while it still
// shows that state, so a press on an older toast changes nothing. Main thread.
#include <string>
#include <utility>

#include "app/platform/gtk/gtk_host.h"
#include "app/platform/reader_bridge.h"

namespace kesta::platform::gtk {

namespace {

// A state far longer than any message area holds (thousands of warnings of an import)
// is refused: the reader's page would have to draw all of it.
constexpr std::size_t kMaxMessagesBytes = std::size_t{4} << 20;

// Runs a script in the reader's page, on the main loop, while the reader's view shows
// the program's own page; dropped when there is no reader.
void evaluate_in_reader(GtkWindowHost* host, std::string script) {
  host->post_to_main([host, script = std::move(script)] {
    WebKitWebView* target = host->reader.view;
    if (target == nullptr || !host->shows_own_page(target)) return;
    webkit_web_view_evaluate_javascript(target, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace

void GtkWindowHost::show_reader_messages(const Json& args, std::shared_ptr<CommandReply> reply) {
  if (!args.is_object() || !args.contains("messages") || !args["messages"].is_object()) {
    reply->reject("the reader's messages are not an object");
    return;
  }
  std::string text = args["messages"].dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxMessagesBytes) {
    reply->reject("the reader's messages are too long");
    return;
  }
  reader_messages = text;
  reply->resolve_json("null");
  std::string script = "window.";
  script += kEventFunction;
  script += "&&window.";
  script += kEventFunction;
  script += "(";
  script += Json(std::string(kReaderMessagesEvent)).dump();
  script += ",";
  script += text;
  script += ");";
  evaluate_in_reader(this, std::move(script));
}

void GtkWindowHost::answer_reader_messages(std::shared_ptr<CommandReply> reply) {
  reply->resolve_json(reader_messages);
}

void GtkWindowHost::reader_message_action(const Json& args, std::shared_ptr<CommandReply> reply) {
  // The reader's process may be anything by now: only a known button and the number of
  // the state it was pressed on pass.
  const bool known = args.is_object() && args.contains("action") && args["action"].is_string() &&
                     is_reader_message_action(args["action"].get<std::string>());
  const bool numbered = known && args.contains("seq") && args["seq"].is_number_unsigned();
  if (!numbered) {
    reply->reject("the reader's message action is not known");
    return;
  }
  Json payload = Json::object();
  payload["kind"] = "message";
  payload["action"] = args["action"];
  payload["seq"] = args["seq"];
  reply->resolve_json("null");
  emit(kReaderEvent, payload);
}

}  // namespace kesta::platform::gtk
