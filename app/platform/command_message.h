// Reading a command message as the page's side of the bridge sends it: the JSON text of
// {"cmd": name, "args": {...}}. This runs on the window's thread for every command, so it
// takes time in proportion to the text and refuses, before building anything, a text
// larger, holding more keys or nested deeper than any command's arguments need. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/json.h"

namespace kesta::platform {

// The largest argument a command takes is a cover image the metadata plug-in answered,
// sent back as Base64 (a plug-in answers at most 64 MiB); the rest are ids, names and
// short records.
inline constexpr std::size_t kCommandMessageBytes = std::size_t{96} << 20;
// Object members in the whole message. Records have a few dozen; long lists of books
// travel as arrays of ids, which hold no keys.
inline constexpr std::size_t kCommandMessageKeys = 10'000;
// Arrays and objects inside one another. Records nest three or four deep.
inline constexpr std::size_t kCommandMessageDepth = 32;

struct CommandMessage {
  std::string name;
  Json args;  // always an object; absent or null arguments are an empty one
};

// The message, or the sentence that refuses it. A key given twice keeps its last value,
// as the page's own JSON reader does.
Result<CommandMessage, std::string> read_command_message(std::string_view text);

}  // namespace kesta::platform
