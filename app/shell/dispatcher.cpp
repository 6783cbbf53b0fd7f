#include "app/shell/dispatcher.h"

#include <string>

#include "core/text/debug_quote.h"

namespace kesta::app {

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, AppHandle app, JobPool& pool)
    : registry_(std::move(registry)), app_(std::move(app)), pool_(&pool) {}

void answer_command(platform::CommandReply& reply, CommandResult result) {
  if (!result) {
    reply.reject(std::move(result).error());
  } else if (result->bytes) {
    reply.resolve_bytes(std::move(*result->bytes));
  } else if (result->json_text) {
    reply.resolve_json(std::move(*result->json_text));
  } else {
    reply.resolve_json(write_json(result->json));
  }
}

bool Dispatcher::invoke_handler(platform::CommandRequest& request) const {
  const CommandRegistry::Entry* entry = registry_->find(request.name);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::Immediate) {
    CommandCall call(std::move(request.name), std::move(request.args), app_);
    answer_command(*request.reply, entry->body(call));
    return true;
  }
  // The body runs as a job of the pool and answers when it ends, so a body that ends
  // abnormally is answered with the pool's text for that job. No thread waits for it:
  // commands in flight never hold pool threads that their own bodies would need. The
  // job keeps the registry alive: its entry lives there.
  auto call = std::make_shared<CommandCall>(std::move(request.name), std::move(request.args), app_);
  // Taken here, on the one thread requests arrive on, so tickets follow their order.
  if (entry->order) call->hold_ticket(entry->order->take());
  pool_->spawn_then(
      [registry = registry_, entry, call] { return entry->body(*call); },
      [reply = std::move(request.reply)](CommandResult result) { answer_command(*reply, std::move(result)); });
  return true;
}

void Dispatcher::dispatch(platform::CommandRequest request) const {
  if (!invoke_handler(request)) request.reply->reject("Command " + input_excerpt(request.name) + " not found");
}

}  // namespace kesta::app
