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
// A command that reads or changes the library is a library task: its body decodes the
// arguments first (a bad argument answers its sentence before the state is looked at),
// then runs one library job through `jobs` (app/commands/library_job.h) and turns the
// job's value into the answer. The body holds no SQL; the job calls core/store or a use
// case under app/commands/. Like app/commands/library_books_commands.cpp:
//
//   registry.add_library_task("get_book", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
//     std::int64_t id = TRY(args.required<std::int64_t>("id"));
//     std::optional<BookRecord> book = TRY(jobs.run([&](Library& library) { return book_by_id(library, id); }));
//     if (!book) return CommandAnswer(nullptr);
//     return CommandAnswer::written(book_to_json(std::move(*book)));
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
#include "core/concurrency/turnstile.h"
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
  // The call's place among its command's calls, for a command whose library jobs keep
  // the order the calls arrived in (Arrival::InOrder); none for every other command.
  const Turnstile::Ticket* ticket() const { return ticket_ ? &*ticket_ : nullptr; }
  void hold_ticket(Turnstile::Ticket ticket) { ticket_.emplace(std::move(ticket)); }

  // The managed states as parameters `state` and `sync`; when one is not managed yet,
  // the host's state error naming the parameter and the command.
  Result<std::shared_ptr<AppState>, std::string> state() const;
  Result<std::shared_ptr<Sync>, std::string> sync() const;

 private:
  CommandArgs args_;
  AppHandle app_;
  std::optional<Turnstile::Ticket> ticket_;
};

enum class CommandMode {
  Immediate,  // answered on the main thread before the dispatcher returns
  Task,       // run on the blocking pool; answers when it ends
};

using CommandBody = std::function<CommandResult(const CommandCall&)>;
using StateCommandBody = std::function<CommandResult(const CommandArgs&, AppState&)>;
class LibraryJobs;  // app/commands/library_job.h
using LibraryTaskBody = std::function<CommandResult(const CommandArgs&, const LibraryJobs&)>;

// Whether a library task's calls may reach the library in any order, or only in the
// order they arrived from the page: a body may then start its work before the calls
// ahead of it have ended (reading a file, say) while its library job still comes after
// theirs.
enum class Arrival { AnyOrder, InOrder };

class CommandRegistry {
 public:
  struct Entry {
    CommandMode mode;
    CommandBody body;
    // For Arrival::InOrder: the dispatcher gives each call a ticket as it arrives.
    std::shared_ptr<Turnstile> order;
  };

  // Adds a command; a name given twice replaces the first (the last registration wins).
  void add(std::string name, CommandMode mode, CommandBody body);
  // A task whose first parameter is the managed AppState, fetched before the body runs.
  void add_task(std::string name, StateCommandBody body);
  // A library task (above): the body decodes its arguments, then runs its job through
  // `jobs`, which fetches the managed AppState only then.
  void add_library_task(std::string name, LibraryTaskBody body, Arrival arrival = Arrival::AnyOrder);

  // Exact match: case and underscores count.
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Registers every command of app/commands/ (generated from the command files).
void register_all_commands(CommandRegistry& registry);

}  // namespace kesta::app
