// The command dispatcher: matches the name of every command the page sends, answers the
// immediate ones at once on the main thread and starts every other one as a task on the
// blocking pool. Unknown names are declined (the host answers "Command {} not found").
// A task whose body ends abnormally (an exception) answers the pool's texts
// "task {} panicked with message {}" / "task {} panicked" / "task {} was cancelled".
//
// Threading: invoke_handler() on the main thread; it never blocks it.
#pragma once

#include <memory>

#include "app/platform/window_host.h"
#include "app/shell/app_handle.h"
#include "app/shell/command_registry.h"
#include "core/concurrency/job_pool.h"

namespace kesta::app {

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandRegistry> registry, AppHandle app, JobPool& pool = JobPool::shared());

  // True when the name is a command (the request is then answered, now or by its task);
  // false otherwise, with the request untouched.
  bool invoke_handler(platform::CommandRequest& request) const;

  // invoke_handler, and the host's "Command {} not found" for an unknown name.
  void dispatch(platform::CommandRequest request) const;

 private:
  std::shared_ptr<const CommandRegistry> registry_;
  AppHandle app_;
  JobPool* pool_;
};

// Hands a command's result to the page: JSON as compact text, bytes raw, an error as its
// sentence.
void answer_command(platform::CommandReply& reply, CommandResult result);

}  // namespace kesta::app
