// The reader of the page's command messages, exactly as the window's bridge calls it on
// the text the page sends: any text is answered with a message or a refusal sentence,
// in time proportional to its length, without a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/platform/command_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = kesta::platform::read_command_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (message.ok() && !message->args.is_object()) __builtin_trap();
  if (!message.ok() && message.error().empty()) __builtin_trap();
  return 0;
}
