/*
 * Looks up single arguments and words the two errors that the reading templates return.
 */
#include "app/shell/command_args.h"

namespace kesta::app {

// Arguments that are not an object count as having no keys: required then reports a missing key,
// optional gives nothing.
const Json* CommandArgs::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto found = object_.find(key);
  return found == object_.end() ? nullptr : &*found;
}

std::string CommandArgs::missing_key(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
         " missing required key " + std::string(key);
}

std::string CommandArgs::wrong_shape(std::string_view key, std::string_view reader_message) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reader_message);
}

}  // namespace kesta::app
