// check_update and install_update: the page's way to the program's updates
// (app/update/). Both run on the blocking pool: a check waits on the network.
#include <memory>
#include <optional>
#include <string>

#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"
#include "app/update/updates.h"

namespace kesta::app {

namespace {

Result<std::shared_ptr<Updates>, std::string> updates_of(const CommandCall& call) {
  std::shared_ptr<Updates> updates = call.app().try_updates();
  if (!updates) return fail("state not managed for field `updates` on command `" + call.name() + "`");
  return updates;
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
  // null when nothing newer is offered, else {"version", "by_itself"}.
  registry.add("check_update", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<Updates> updates = TRY(updates_of(call));
    std::optional<FoundUpdate> found = TRY(find_update(*updates));
    if (!found) return CommandAnswer(nullptr);
    Json answer = Json::object();
    answer["version"] = found->version;
    answer["by_itself"] = found->by_itself;
    return answer;
  });

  // Installs the update and restarts the program; nothing reaches the page then. While
  // the installer runs the library lock is held, so no job or sync step touches the
  // database, and it stays held until the process is replaced.
  registry.add("install_update", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::shared_ptr<Updates> updates = TRY(updates_of(call));
    std::optional<FoundUpdate> found = TRY(find_update(*updates));
    if (!found) return fail(std::string("Kesta is up to date."));
    std::optional<HeldUpdate> update = take_held_update(*updates);
    std::shared_ptr<AppState> state = TRY(call.state());
    auto locked = state->library_handle->lock();
    if (!locked) return fail(std::move(locked).error());
    // A check that ran in between found nothing newer and emptied the held update:
    // restarting now would install nothing, so say so instead.
    if (!update) return fail(std::string("The update is no longer ready. Check for updates again."));
    TRY(install_update_now(*updates, *update));
    update.reset();
    // In the program the restart does not return: the process is replaced by the new
    // program with the library lock still held, and the page receives no answer.
    updates->restart();
    return CommandAnswer(nullptr);
  });
}

}  // namespace kesta::app
