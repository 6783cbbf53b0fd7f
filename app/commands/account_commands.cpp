// The Kesta Account commands: account, send_code, sign_in, sign_out, delete_account,
// remove_device and download_book. Each runs its network and credential-store work as
// one job on the blocking pool and holds no lock of the program while the server
// answers. sign_out wakes the sync loop (the next pass then finds no session), and so
// does an account call that opened a locked keyring (the pass had found the session
// locked away); sign_in leaves the loop to find the new session at its next pass.
#include <cstdint>
#include <memory>
#include <string>

#include "app/account/account.h"
#include "app/account/credentials.h"
#include "app/commands/library_book_json.h"
#include "app/commands/library_job.h"
#include "app/shell/command_registry.h"
#include "app/sync/account_download.h"
#include "core/store/books_reader.h"

namespace kesta::app {

void register_account_commands(CommandRegistry& registry) {
  // {"unlock": true} is the user's own step, which may show the keyring's prompt once;
  // without it the session is only looked at.
  registry.add("account", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    bool unlock = TRY(call.args().optional<bool>("unlock")).value_or(false);
    AccountState state = TRY(fetch_account(unlock));
    if (unlock && !state.keyring_locked) call.app().sync()->notify.notify();
    return CommandAnswer::written(account_state_json(state));
  });

  registry.add("send_code", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::string email = TRY(call.args().required<std::string>("email"));
    std::string language = TRY(call.args().required<std::string>("language"));
    TRY(send_login_code(email, language));
    return Json(nullptr);
  });

  registry.add("sign_in", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::string email = TRY(call.args().required<std::string>("email"));
    std::string code = TRY(call.args().required<std::string>("code"));
    return CommandAnswer::written(account_json(TRY(verify_login(email, code))));
  });

  registry.add("sign_out", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    TRY(log_out());
    call.app().sync()->notify.notify();
    return Json(nullptr);
  });

  registry.add("delete_account", CommandMode::Task, [](const CommandCall&) -> CommandResult {
    TRY(delete_account());
    return Json(nullptr);
  });

  registry.add("remove_device", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    std::string id = TRY(call.args().required<std::string>("id"));
    TRY(remove_device(id));
    return Json(nullptr);
  });

  // Fetches the book's files that only the account holds, then answers the book as it
  // stands afterwards. The download runs outside any library job (the Library stays
  // free while files travel); the reading afterwards is a library job that only reads.
  registry.add_library_task("download_book", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    std::optional<std::string> session = TRY(stored_session());
    if (!session) return fail(std::string(kLoggedOutSentence));
    TRY(fetch_missing_file(state->library_handle, *session, id));
    std::optional<BookRecord> book = TRY(jobs.run([&](Library& library) { return book_by_id(library, id); }));
    if (!book) return fail("book " + std::to_string(id) + " not found");
    return CommandAnswer::written(book_to_json(std::move(*book)));
  });
}

}  // namespace kesta::app
