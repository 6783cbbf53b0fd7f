// The library job: the one form in which every command reads or changes the library.
// It locks the Library, reads SQLite's total-change counter, runs the work, reads the
// counter again (also after a failure) and, when the counter moved, wakes the sync loop
// through Sync's notifier while the lock is still held, so the difference is the job's
// own changes. A poisoned lock answers its sentence and runs nothing.
//
// An exception that escapes the work (an allocation that failed, most often) is caught
// here while the lock is held. What the lock protects is the database: the unwinding
// has rolled back every transaction object on its way, and whatever transaction is
// still open is rolled back here, so the library is as the last commit left it and the
// lock stays usable. Files the work had put in books/ or covers/ without their rows are
// complete files under names nothing refers to, which no later job misreads. Only when
// that rollback fails is the lock poisoned. A failed allocation answers
// kOutOfMemorySentence; any other exception goes on to end the command's task
// abnormally, once the lock is released.
//
// Runs on the thread of the command's task (the blocking pool), never on the window's
// thread. The only locks taken inside the Library lock are the application's state
// lock (to find Sync) and the notifier's own.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/shell/app_handle.h"
#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"
#include "core/base/core_error.h"
#include "core/base/result.h"
#include "core/db/connection.h"

namespace kesta::app {

// A job's error: the sentence the page receives.
using JobResult = Result<void, std::string>;

inline constexpr std::string_view kOutOfMemorySentence = "There was not enough memory to finish this task.";

// Ends the transaction an exception left open. False when the connection stays inside it.
bool roll_back_after_exception(db::Connection& conn);

template <class T>
Result<T, std::string> sentence_of(CoreResult<T> result) {
  if (!result.ok()) return fail(result.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// work(Library&) answers a CoreResult<T>; its error becomes its display text.
template <class Work>
auto run_library_job(const AppHandle& app, const LibraryHandle& library, Work&& work)
    -> Result<typename std::invoke_result_t<Work, Library&>::value_type, std::string> {
  using Value = typename std::invoke_result_t<Work, Library&>::value_type;
  std::exception_ptr escaped;
  bool threw = false;
  std::optional<Result<Value, std::string>> answer;
  {
    auto locked = library->lock();
    if (!locked.ok()) return fail(std::move(locked).error());
    auto& lock = locked.value();
    std::int64_t before = lock->conn.total_changes();
    try {
      answer.emplace(sentence_of(std::forward<Work>(work)(*lock)));
    } catch (const std::bad_alloc&) {
      threw = true;
      answer.emplace(fail(std::string(kOutOfMemorySentence)));
    } catch (...) {
      threw = true;
      escaped = std::current_exception();
    }
    if (threw && !roll_back_after_exception(lock->conn)) lock.poison();
    std::int64_t after = lock->conn.total_changes();
    if (after != before) app.sync()->notify.notify();
  }
  if (escaped) std::rethrow_exception(escaped);
  return std::move(*answer);
}

// The same with the handles taken from AppState.
template <class Work>
auto run_library_job(const AppState& state, Work&& work) {
  AppHandle app = state.app_handle;
  LibraryHandle library = state.library_handle;
  return run_library_job(app, library, std::forward<Work>(work));
}

// What a library task's body (CommandRegistry::add_library_task) reaches the library
// through once its arguments are decoded: the managed AppState is fetched only when the
// body asks for it, so an argument error is answered first.
class LibraryJobs {
 public:
  explicit LibraryJobs(const CommandCall& call) : call_(call) {}

  // The managed AppState, for what a command reads before its job (the corrected clock,
  // the application handle for progress events); the host's state error when unmanaged.
  Result<std::shared_ptr<AppState>, std::string> state() const { return call_.state(); }

  // work(Library&) run as one library job (run_library_job above). For a command whose
  // calls keep their order (Arrival::InOrder), the job waits until the jobs of the calls
  // that arrived before it have ended.
  template <class Work>
  auto run(Work&& work) const -> decltype(run_library_job(std::declval<const AppState&>(), std::forward<Work>(work))) {
    std::shared_ptr<AppState> state = TRY(call_.state());
    const Turnstile::Ticket* ticket = call_.ticket();
    if (ticket == nullptr) return run_library_job(*state, std::forward<Work>(work));
    ticket->wait_turn();
    auto answer = run_library_job(*state, std::forward<Work>(work));
    ticket->pass();
    return answer;
  }

  // For a command whose calls keep their order: waits until fewer than `ahead` of the
  // calls that arrived before this one are still to end their jobs (at once for any
  // other command). Work a body does before its job (a file copied beside the library)
  // is then done for a few calls at a time however many the page sends.
  void wait_close_to_turn(std::uint64_t ahead) const {
    if (const Turnstile::Ticket* ticket = call_.ticket()) ticket->wait_within(ahead);
  }

  // work(Library&), which only reads, run as one job on the library's reader: it sees
  // every committed change and does not wait while a sync step holds the library. A
  // poisoned library answers its sentence here too, as it does to every other job.
  template <class Work>
  auto read(Work&& work) const -> decltype(run_library_job(std::declval<const AppState&>(), std::forward<Work>(work))) {
    std::shared_ptr<AppState> state = TRY(call_.state());
    if (state->library_handle && state->library_handle->is_poisoned()) return fail(std::string(kPoisonedLockMessage));
    return run_library_job(state->app_handle, state->reader_handle, std::forward<Work>(work));
  }

 private:
  const CommandCall& call_;
};

}  // namespace kesta::app
