// The command bridge of the GTK host: the page calls
//   window.webkit.messageHandlers.kesta.postMessage({cmd, args})
// and gets a promise that resolves with the command's JSON answer (or an ArrayBuffer for
// raw bytes) or rejects with its error sentence (a string). Answers travel as strings
// (the JSON text; "#" and Base64 for short bytes; "!" and a token for long bytes, which
// the page then fetches from its own origin) that the host's script in the page turns
// back. WebKit is handed an answer as the text of a refusal, led by U+0001, which no
// refusal's sentence starts with: a refusal's text crosses to the page as it is, while
// an answer given as a value is first made a JavaScript string in an engine of the
// host's own and copied out of it again, which made every answer slower than a refusal.
// Only the page's own main frame may call it: inline frames get a handler that refuses
// before their scripts run, and messages are refused while the view shows anything but
// the page's origin. The reader's own view has a bridge of its own, which reaches only
// what reader_bridge.h allows. Names starting with "host:" are the host's own operations (dialogs,
// theme, window dragging), checked against the page's permissions; every other name goes
// to the program's dispatcher. A message's length is checked before its text is copied
// out of the engine, and a long message is read on a worker (command_message.h has the
// limits).
// Signals arrive on the main thread; replies may be given from any thread.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "app/platform/command_message.h"
#include "app/platform/gtk/gtk_host.h"
#include "app/platform/reader_bridge.h"
#include "core/text/debug_quote.h"

namespace kesta::platform::gtk {

namespace {

// Runs in every frame before the frame's own scripts. In the top frame it makes a
// rejection carry the plain error sentence (WebKit rejects with an Error object). In any
// other frame (a book's chapter, say) the handler is replaced, on the object and on its
// prototype and for good, by one that refuses: frames must not reach the commands.
constexpr const char kBridgeScriptText[] = R"JS(
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.kesta;
  if (!bridge) return;
  // Run again by the host (see on_message): a handler that has its replacement keeps it.
  if (Object.prototype.hasOwnProperty.call(bridge, 'postMessage')) return;
  var proto = Object.getPrototypeOf(bridge);
  var post = proto.postMessage;
  var fetchAnswer = window.fetch && window.fetch.bind(window);
  var replacement;
  if (window.top === window) {
    // Every answer arrives as one string, the text of a rejection led by U+0001: the
    // answer's JSON text, or "#" and the Base64 of raw bytes, handed to the page as an
    // ArrayBuffer (no JSON text starts with "#"). Long bytes arrive as "!" and a token:
    // the body of this origin's answer address.
    var unwrap = function (value) {
      if (typeof value !== 'string') return value;
      if (value.charCodeAt(0) === 33) {
        return fetchAnswer(ANSWER_PATH + value.slice(1), { cache: 'no-store' }).then(
          function (response) {
            if (!response.ok) throw 'The answer could not be read.';
            return response.arrayBuffer();
          },
          function () {
            throw 'The answer could not be read.';
          },
        );
      }
      if (value.charCodeAt(0) !== 35) return JSON.parse(value);
      // The engine's own decoder where it has one: a byte loop is slow for long answers.
      if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(value.slice(1)).buffer;
      var text = atob(value.slice(1));
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      return bytes.buffer;
    };
    // The message goes out as its JSON text too: one string to copy, not an object to
    // walk on both sides.
    replacement = function (message) {
      var text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        return Promise.reject(String(e));
      }
      // A text the host would refuse by its length is not sent at all: carrying it to the
      // host costs both processes time and a copy of it each.
      if (typeof text === 'string' && text.length > MESSAGE_LIMIT) return Promise.reject(TOO_LARGE);
      return post.call(bridge, text === undefined ? null : text).then(unwrap, function (error) {
        var reason = error instanceof Error ? error.message : error;
        if (typeof reason === 'string' && reason.charCodeAt(0) === 1) return unwrap(reason.slice(1));
        throw reason;
      });
    };
  } else {
    replacement = function () {
      return Promise.reject("commands are accepted only from the program's own page");
    };
    try {
      Object.defineProperty(proto, 'postMessage', { value: replacement, writable: false, configurable: false });
    } catch (e) {}
  }
  Object.defineProperty(bridge, 'postMessage', { value: replacement, writable: false, configurable: false });
})();
)JS";

// Byte answers from this size on are fetched by the page; shorter ones travel as Base64.
constexpr std::size_t kHandOverBytes = 256 * 1024;

void put(std::string& script, std::string_view name, const std::string& value) {
  script.replace(script.find(name), name.size(), value);
}

// The sentence is put into the script between single quotes.
static_assert(kCommandMessageTooLarge.find('\'') == std::string_view::npos);

std::string bridge_script() {
  std::string script = kBridgeScriptText;
  put(script, "ANSWER_PATH", std::string("'") + kAnswerPath + "'");
  put(script, "MESSAGE_LIMIT", std::to_string(kCommandMessageBytes));
  put(script, "TOO_LARGE", std::string("'") + std::string(kCommandMessageTooLarge) + "'");
  return script;
}

// Leads an answer handed to WebKit as a refusal's text (see the top of this file).
constexpr char kAnswerMark = '\x01';

// The answer channel of one message. It holds the message's reply from the signal until
// the answer has been delivered on the main loop, where it is released: WebKit's objects
// are touched on the main thread only. Every reply leaves as one text, made ready on the
// thread that answers.
class GtkCommandReply final : public CommandReply {
 public:
  GtkCommandReply(WebKitScriptMessageReply* reply, std::shared_ptr<HandedAnswers> handed)
      : reply_(webkit_script_message_reply_ref(reply)), handed_(std::move(handed)) {}

  // A command dropped without an answer still settles the page's promise.
  ~GtkCommandReply() override {
    if (!answered_.exchange(true)) deliver("the command ended without an answer");
  }

  void resolve_json(std::string json_text) override {
    if (answered_.exchange(true)) return;
    answer(std::move(json_text));
  }

  void resolve_bytes(std::string bytes) override {
    if (answered_.exchange(true)) return;
    if (bytes.size() >= kHandOverBytes) {
      answer("!" + handed_->hold(std::move(bytes)));
      return;
    }
    // Encoded here, on the thread that answers, so that a long answer keeps the
    // window's thread busy only for the hand-over.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text = "#";
    text += encoded;
    g_free(encoded);
    std::string().swap(bytes);
    answer(std::move(text));
  }

  void reject(std::string sentence) override {
    if (answered_.exchange(true)) return;
    // No refusal may pass for an answer.
    if (!sentence.empty() && sentence.front() == kAnswerMark) sentence.erase(0, 1);
    deliver(std::move(sentence));
  }

 private:
  // A refusal's text ends at its first NUL byte, which no JSON text, Base64 or token
  // holds: an answer with one is refused whole rather than read cut short.
  void answer(std::string&& text) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
      deliver("the command's answer could not be sent");
      return;
    }
    text.insert(text.begin(), kAnswerMark);
    deliver(std::move(text));
  }

  void deliver(std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    invoke_on_main([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

  WebKitScriptMessageReply* reply_;
  std::shared_ptr<HandedAnswers> handed_;
  std::atomic<bool> answered_{false};
};

// Messages from this size on are read on a worker: reading one of the largest takes the
// better part of a second, longer than the window may stop answering. Shorter ones take
// well under a millisecond and are read at once, without the hops between threads.
constexpr std::size_t kReadOnWindowBytes = 64 * 1024;
// Bytes of messages being read on workers at once. A page that keeps sending large
// messages faster than they are read is refused until the reading catches up, rather
// than holding a copy of each.
constexpr std::size_t kBytesBeingRead = 2 * kCommandMessageBytes;
// Bytes of messages being read on workers now. Touched on the window's thread only; the
// process has one window host.
std::size_t bytes_being_read = 0;

WebKitWebView* view_of(const BridgeEnd& end) { return end.reader != nullptr ? end.view : end.host->view; }

// Hands a message read to the host's own operations or the program's dispatcher. A
// pane's messages (a reader's view) go to the reader layer first, which answers the reader's own
// and refuses what a reader may not call; the rest are routed as the library's.
void route(const BridgeEnd& end, Result<CommandMessage, std::string> message, std::shared_ptr<GtkCommandReply> answer) {
  GtkWindowHost* host = end.host;
  if (!message.ok()) {
    answer->reject(std::move(message).error());
    return;
  }
  std::string name = std::move(message.value().name);
  Json args = std::move(message.value().args);
  if (end.reader != nullptr && end.reader->answer_reader(end, name, args, answer)) return;
  if (name.rfind("host:", 0) == 0) {
    host->run_host_operation(name, args, answer);
  } else if (host->config.on_command) {
    host->config.on_command(CommandRequest{std::move(name), std::move(args), answer});
  } else {
    answer->reject("Command " + input_excerpt(name) + " not found");
  }
}

// The length of a string in the engine's own units (UTF-16), read without copying it.
// Its UTF-8 form is never shorter.
std::size_t engine_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  double units = length != nullptr && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length != nullptr) g_object_unref(length);
  return units > 0 ? static_cast<std::size_t>(units) : 0;
}

// What arrived in place of a command's text, for the line on standard error. Only its
// kind and length: a page's message may hold the user's words.
std::string kind_of(JSCValue* value) {
  if (value == nullptr) return "nothing";
  if (jsc_value_is_undefined(value)) return "undefined";
  if (jsc_value_is_null(value)) return "null";
  if (jsc_value_is_array(value)) return "an array";
  if (jsc_value_is_object(value)) return "an object";
  if (jsc_value_is_number(value)) return "a number";
  if (jsc_value_is_boolean(value)) return "a boolean";
  return "a value of another kind";
}

// The page sends nothing but command messages, so one refused as none was damaged or
// sent around the bridge's script on its way: the line says what came, for the refusal
// the page shows names no cause.
void tell_unreadable(std::string_view what) {
  std::fprintf(stderr, "the window's bridge refused a message that is no command message: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
}

// Runs the bridge's script again in the view's page. A page whose handler sends values
// rather than their text lacks it (its handler was reached before the script ran, or the
// script did not run in that document): every later command of that page would be
// refused. Where the page has it, the script returns at once.
void run_bridge_script_again(WebKitWebView* view) {
  std::string script = bridge_script();
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A message read, told on standard error where it was no command message.
Result<CommandMessage, std::string> read_told(std::string_view text) {
  auto message = read_command_message(text);
  if (!message.ok() && message.error() == kNotACommandMessage)
    tell_unreadable("a text of " + std::to_string(text.size()) + " bytes");
  return message;
}

std::string_view text_of(GBytes* bytes) {
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  return data != nullptr ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const BridgeEnd* end = static_cast<BridgeEnd*>(data);
  GtkWindowHost* host = end->host;
  auto answer = std::make_shared<GtkCommandReply>(reply, host->handed_answers);
  if (!host->shows_own_page(view_of(*end))) {
    answer->reject("commands are accepted only from the program's own page");
    return TRUE;
  }
  // The page's side of the bridge sends the message's JSON text; anything else came
  // around it, and turning it into text would be a walk of unbounded size. It is refused,
  // and the script is run again in the page, whose next command then goes through it.
  if (value == nullptr || !jsc_value_is_string(value)) {
    tell_unreadable(kind_of(value));
    run_bridge_script_again(view_of(*end));
    answer->reject(std::string(kNotACommandMessage));
    return TRUE;
  }
  // A text too long is refused by its length, before a copy of it is made.
  if (engine_length(value) > kCommandMessageBytes) {
    answer->reject(std::string(kCommandMessageTooLarge));
    return TRUE;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) {
    tell_unreadable("a text that could not be copied");
    answer->reject(std::string(kNotACommandMessage));
    return TRUE;
  }
  const std::size_t size = g_bytes_get_size(bytes);
  if (size < kReadOnWindowBytes || !host->config.spawn_blocking) {
    route(*end, read_told(text_of(bytes)), std::move(answer));
    g_bytes_unref(bytes);
    return TRUE;
  }
  if (bytes_being_read + size > kBytesBeingRead) {
    g_bytes_unref(bytes);
    answer->reject("The command was refused: earlier large commands are still being read.");
    return TRUE;
  }
  // A long message is read on a worker and handed on from the window's thread; commands
  // sent after it may be handed on before it (the page waits for each answer on its own).
  bytes_being_read += size;
  // The view it came from is remembered: a reader closed meanwhile answers nothing more.
  WebKitWebView* from = view_of(*end);
  host->config.spawn_blocking([end, from, bytes, size, answer = std::move(answer)]() mutable {
    auto message = std::make_shared<Result<CommandMessage, std::string>>(read_told(text_of(bytes)));
    g_bytes_unref(bytes);
    invoke_on_main([end, from, size, message, answer = std::move(answer)]() mutable {
      bytes_being_read -= size;
      // The window may have left the page while the message was read.
      if (view_of(*end) != from || !end->host->shows_own_page(from)) {
        answer->reject("commands are accepted only from the program's own page");
        return;
      }
      route(*end, std::move(*message), std::move(answer));
    });
  });
  return TRUE;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& entry : names) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace

void GtkWindowHost::install_command_bridge(WebKitUserContentManager* manager, BridgeEnd* end) {
  std::string text = bridge_script();
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(Guarded<on_message>::call), end);
}

void GtkWindowHost::run_host_operation(const std::string& name, const Json& args, std::shared_ptr<CommandReply> reply) {
  const HostPermissions& permissions = config.permissions;
  bool granted = config.window.label == permissions.window_label && listed(permissions.granted, name);
  // The library page's reader operations are the reader layer's.
  if (granted && reader.answer_library(name, args, reply)) return;
  if (!granted) {
    if (listed(permissions.granted, name) || listed(permissions.refused, name)) {
      reply->reject(name + " not allowed");
    } else {
      reply->reject("Command " + input_excerpt(name) + " not found");
    }
    return;
  }
  if (name == "host:dialog.open") {
    open_dialog(args, std::move(reply));
  } else if (name == "host:dialog.save") {
    save_dialog(args, std::move(reply));
  } else if (name == "host:window.set_theme") {
    Result<void, std::string> done = set_theme(args.contains("theme") ? args["theme"] : Json(nullptr));
    if (done) {
      reply->resolve_json("null");
    } else {
      reply->reject(std::move(done).error());
    }
  } else if (name == "host:window.start_dragging") {
    start_dragging();
    reply->resolve_json("null");
  } else if (name == "host:window.toggle_maximize") {
    toggle_maximize();
    reply->resolve_json("null");
  } else {
    reply->reject("Command " + input_excerpt(name) + " not found");
  }
}

}  // namespace kesta::platform::gtk
