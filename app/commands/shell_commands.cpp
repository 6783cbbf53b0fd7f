// The dispatcher's own command: metadata_sources_status, answered at once on the main
// thread from AppState's metadata_lookup (fixed since start-up, so no lock is taken).
#include <memory>
#include <string>
#include <variant>

#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

void register_shell_commands(CommandRegistry& registry) {
  // {"available": true, "message": null} with the calibre bridge loaded, else
  // {"available": false, "message": <why lookup is unavailable>}.
  registry.add("metadata_sources_status", CommandMode::Immediate, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<AppState> state = TRY(call.state());
    Json answer = Json::object();
    if (const std::string* sentence = std::get_if<std::string>(&state->metadata_lookup)) {
      answer["available"] = false;
      answer["message"] = *sentence;
    } else {
      answer["available"] = true;
      answer["message"] = nullptr;
    }
    return answer;
  });
}

}  // namespace kesta::app
