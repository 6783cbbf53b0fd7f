// Reading a command message as the page's side of the bridge sends it: the JSON text of
// {"cmd": name, "args": {...}}. It takes time in proportion to the text and refuses,
// before building anything, a text larger, holding more values or keys or nested deeper
// than any command's arguments need, so that what it builds stays small. Pure; any
// thread (the bridge reads short messages on the window's thread, long ones on a worker).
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
// Array elements and object members together, in the whole message. The longest list a
// command takes is a selection of books by id or uuid: a library of 100,000 books makes
// one of 100,000. Each value read costs a node of the tree; a text of zeros or empty
// strings would otherwise make tens of millions of them.
inline constexpr std::size_t kCommandMessageValues = 1'000'000;
// Object members in the whole message. Records have a few dozen; long lists of books
// travel as arrays of ids, which hold no keys. An object's members are looked up one by
// one as it is built, so their cost grows with the square of their number.
inline constexpr std::size_t kCommandMessageKeys = 10'000;
// Arrays and objects inside one another. Records nest three or four deep.
inline constexpr std::size_t kCommandMessageDepth = 32;

// The sentence that refuses a message beyond these limits. The bridge gives it too, before
// copying a text whose length alone passes kCommandMessageBytes.
inline constexpr std::string_view kCommandMessageTooLarge =
    "The command was refused: its arguments are larger than any command takes.";
// The sentence that refuses anything but a command message.
inline constexpr std::string_view kNotACommandMessage =
    "a command message is an object with the command's name in `cmd`";

// The sentence that refuses a message where one object holds a key twice, at any depth:
// readers differ on which value counts, so no value is chosen for the sender.
inline constexpr std::string_view kCommandKeyGivenTwice = "The command was refused: one of its keys is given twice.";

struct CommandMessage {
  std::string name;
  Json args;  // always an object; absent or null arguments are an empty one
};

// The message, or the sentence that refuses it.
Result<CommandMessage, std::string> read_command_message(std::string_view text);

}  // namespace kesta::platform
