// The program's commands by name. Every app/commands/<name>_commands.cpp defines
//   void register_<name>_commands(CommandRegistry& registry)
// and adds its commands there; the build's generated index calls them all
// (register_all_commands), so a new command file needs no other edit.
//
// A command is a body that takes the call (its name, its arguments, the application)
// and answers JSON, raw bytes, or an error sentence. Most commands are tasks: they run
// on the blocking pool, never on the window's thread. A few answer at once on the main
// thread (immediate): they must only take short locks.
//
//   registry.add_task("get_book", [](const CommandArgs& args, AppState& state) -> CommandResult {
//     std::int64_t id = TRY(args.required<std::int64_t>("id"));
//     ...
//     return Json(...);            // or CommandAnswer::raw(bytes), or fail("sentence")
//   });
//
// Registration happens once, before the window opens; lookups afterwards are read-only
// and safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app_handle.h"
#include "app/shell/command_args.h"
#include "core/base/result.h"
#include "core/json/json.h"

namespace kesta::app {

// What a command answers: a JSON value (null for no value), or raw bytes.
struct CommandAnswer {
  Json json;
  std::optional<std::string> bytes;
  // A reply already written as compact JSON text (long lists are written straight into
  // one text rather than built as a tree first); sent as it is.
  std::optional<std::string> json_text;

  CommandAnswer(Json value = nullptr) : json(std::move(value)) {}  // NOLINT: JSON converts
  static CommandAnswer raw(std::string data) {
    CommandAnswer answer;
    answer.bytes = std::move(data);
    return answer;
  }
  static CommandAnswer written(std::string compact_json) {
    CommandAnswer answer;
    answer.json_text = std::move(compact_json);
    return answer;
  }
};

using CommandResult = Result<CommandAnswer, std::string>;

// One call of a command as its body sees it.
class CommandCall {
 public:
  CommandCall(std::string name, Json args, AppHandle app)
      : args_(std::move(name), std::move(args)), app_(std::move(app)) {}

  const std::string& name() const { return args_.command(); }
  const CommandArgs& args() const { return args_; }
  const AppHandle& app() const { return app_; }

  // The managed states as parameters `state` and `sync`; when one is not managed yet,
  // the host's state error naming the parameter and the command.
  Result<std::shared_ptr<AppState>, std::string> state() const;
  Result<std::shared_ptr<Sync>, std::string> sync() const;

 private:
  CommandArgs args_;
  AppHandle app_;
};

enum class CommandMode {
  Immediate,  // answered on the main thread before the dispatcher returns
  Task,       // run on the blocking pool; answers when it ends
};

using CommandBody = std::function<CommandResult(const CommandCall&)>;
using StateCommandBody = std::function<CommandResult(const CommandArgs&, AppState&)>;

class CommandRegistry {
 public:
  struct Entry {
    CommandMode mode;
    CommandBody body;
  };

  // Adds a command; a name given twice replaces the first (the last registration wins).
  void add(std::string name, CommandMode mode, CommandBody body);
  // A task whose first parameter is the managed AppState.
  void add_task(std::string name, StateCommandBody body);

  // Exact match: case and underscores count.
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Registers every command of app/commands/ (generated from the command files).
void register_all_commands(CommandRegistry& registry);

}  // namespace kesta::app
