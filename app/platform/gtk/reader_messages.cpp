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
  reader.send_event(kReaderMessagesEvent, args["messages"]);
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
  reader.emit(std::move(payload));
}

}  // namespace kesta::platform::gtk
