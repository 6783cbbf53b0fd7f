#include "app/shell/dispatcher.h"

#include <string>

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
  // The task waits for its body as a job of the pool, so a body that ends abnormally is
  // answered with the pool's text for that job. The task keeps the registry alive: its
  // entry lives there.
  JobPool* pool = pool_;
  pool->spawn_detached([pool, registry = registry_, entry, app = app_, name = std::move(request.name),
                        args = std::move(request.args), reply = std::move(request.reply)]() mutable {
    auto call = std::make_shared<CommandCall>(std::move(name), std::move(args), std::move(app));
    CommandResult result = pool->run([entry, call] { return entry->body(*call); });
    answer_command(*reply, std::move(result));
  });
  return true;
}

void Dispatcher::dispatch(platform::CommandRequest request) const {
  if (!invoke_handler(request)) request.reply->reject("Command " + request.name + " not found");
}

}  // namespace kesta::app
