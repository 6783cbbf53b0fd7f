#include "app/platform/command_message.h"

#include "core/text/debug_quote.h"

namespace kesta::platform {

namespace {

// One pass over the text, outside strings: values (one comma after each but the first of
// a list, one bracket opening each list), object members (one colon each) and the depth
// of brackets. Malformed text passes here unless it is beyond the limits, and is refused
// by the JSON reader.
bool within_limits(std::string_view text) {
  if (text.size() > kCommandMessageBytes) return false;
  std::size_t values = 0;
  std::size_t keys = 0;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case ',':
        if (++values > kCommandMessageValues) return false;
        break;
      case ':':
        if (++keys > kCommandMessageKeys) return false;
        break;
      case '[':
      case '{':
        if (++depth > kCommandMessageDepth || ++values > kCommandMessageValues) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

Result<CommandMessage, std::string> read_command_message(std::string_view text) {
  if (!within_limits(text)) return fail(std::string(kCommandMessageTooLarge));
  auto parsed = read_json(text);
  if (!parsed.ok()) {
    // A text that reads once repeated keys are let through failed only for them.
    if (read_json(text, {.allow_duplicate_keys = true}).ok()) return fail(std::string(kCommandKeyGivenTwice));
    return fail(std::string(kNotACommandMessage));
  }
  Json& message = parsed.value();
  if (!message.is_object()) return fail(std::string(kNotACommandMessage));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail(std::string(kNotACommandMessage));
  CommandMessage out;
  out.name = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  if (out.args.is_null()) out.args = Json::object();
  if (!out.args.is_object())
    return fail("invalid args for command `" + input_excerpt(out.name) + "`: the arguments must be a JSON object");
  return out;
}

}  // namespace kesta::platform
