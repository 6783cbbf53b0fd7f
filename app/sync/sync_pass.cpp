/*
 * Runs one sync of the library with the account and turns the outcome into a status for the page.
 * Row exchanges and file steps alternate until the file steps ask for no more or their limit is
 * reached, while one FilePass gathers what the file steps left behind for the final note. Errors
 * travel as sentences up to run_sync_pass, which sorts them into states and publishes the result,
 * so the pass has a single place where its end is announced.
 */
#include <string>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "app/sync/account_download.h"
#include "app/sync/file_exchange.h"
#include "app/sync/row_exchange.h"
#include "app/sync/sync_loop.h"
#include "app/sync/sync_state.h"
#include "core/sync/sync_meta_values.h"

namespace kesta::app {

namespace {

// The first condition that holds wins, so a single note is shown even when several apply: with
// too_large 2 and damaged 1 it names only the two large files. Waiting books are mentioned only
// when no file count is above zero; with nothing to report there is no note.
std::optional<std::string> done_note(const FilePass& pass, std::uint64_t waiting_books) {
  if (pass.quota_full) return std::string(kStorageFullSentence);
  if (pass.too_large == 1) return std::string("One file is larger than 95 MB and stays on this device.");
  if (pass.too_large >= 2)
    return std::to_string(pass.too_large) + " files are larger than 95 MB and stay on this device.";
  if (pass.too_large_in_account == 1)
    return std::string("One file in your Kesta Account is larger than 95 MB and stays there.");
  if (pass.too_large_in_account >= 2)
    return std::to_string(pass.too_large_in_account) +
           " files in your Kesta Account are larger than 95 MB and stay there.";
  if (pass.damaged == 1) return std::string("One file did not arrive whole and waits for the next sync.");
  if (pass.damaged >= 2)
    return std::to_string(pass.damaged) + " files did not arrive whole and wait for the next sync.";
  if (waiting_books == 1)
    return std::string("One book from another device is not complete yet and waits for the next sync.");
  if (waiting_books >= 2)
    return std::to_string(waiting_books) + " books from other devices are not complete yet and wait for the next sync.";
  return std::nullopt;
}

// Matches the whole sentence, so the shared constants double as error codes: the same text with
// anything added to it becomes a plain failure.
SyncStatus classify(const std::string& sentence) {
  if (sentence == kOtherAccountSentence) return SyncStatus::other_account();
  if (sentence == kLoggedOutSentence) return SyncStatus::unavailable();
  return SyncStatus::failed(sentence);
}

// The whole pass but its publishing: the row exchange, then file steps while they ask
// for more, each followed by the row exchange again.
Result<SyncStatus, std::string> run_pass(const AppHandle& app, const LibraryHandle& library, const PassLimits& limits) {
  // The lock result lives until the end of this if statement, so the cleanup runs under it. A
  // failed lock or a library without a folder only skips the cleanup.
  if (auto locked = library->lock(); locked.ok() && (**locked).folder)
    remove_unused_downloads(*(**locked).folder / "downloads");
  FilePass pass;
  bool reset_done = false;
  auto done = [&](std::uint64_t at) -> Result<SyncStatus, std::string> {
    std::shared_ptr<Sync> sync = app.sync();
    // The count reads held_log, which the library lock guards, so it has to happen inside a
    // library step.
    std::uint64_t waiting =
        TRY(library_step(library, [&](Library& lib) { return sync::count_waiting_books(lib, sync->held_log); }));
    return SyncStatus::done(at, done_note(pass, waiting));
  };
  for (std::uint64_t repeat = 0;; ++repeat) {
    auto rows = sync_rows(app, library, limits.row_cycles);
    if (!rows.ok()) {
      // The account's library is gone: start it again from what this device has, once
      // per pass, so a server that keeps saying so cannot hold the pass in a loop.
      if (rows.error() == kLibraryDeletedSentence && !reset_done) {
        reset_done = true;
        TRY(library_step(library, [](Library& lib) { return sync::prepare_for_new_library(lib); }));
        continue;
      }
      return fail(std::move(rows).error());
    }
    if (rows->state != SyncStatus::State::Done) return *rows;
    SessionLook look = TRY(look_up_session(false));
    if (look.state == SessionLook::State::locked) return SyncStatus::keyring_locked();
    if (look.state != SessionLook::State::found) return SyncStatus::unavailable();
    const std::string session = std::move(look.session);
    // Tested after the row exchange, so that the last file step is still followed by one. With
    // file_steps 2 and no reset, the order is rows, files, rows, files, rows, done.
    if (repeat >= limits.file_steps) return done(rows->at);
    bool again = TRY(sync_book_files(pass, app, library, session));
    if (!again) return done(rows->at);
  }
}

}  // namespace

SyncStatus run_sync_pass(const AppHandle& app, const LibraryHandle& library, const PassLimits& limits) {
  auto outcome = run_pass(app, library, limits);
  SyncStatus status = outcome.ok() ? *outcome : classify(outcome.error());
  // Passing false for changed means that a status equal to the stored one is not emitted again.
  set_sync_status(app, status, false);
  return status;
}

void sync_pass(const AppHandle& app, const LibraryHandle& library) { run_sync_pass(app, library); }

}  // namespace kesta::app
