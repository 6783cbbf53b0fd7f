// Delivery to Kindles: one library book by the method of the Kindle settings
// (email_to_kindle), the test book sent through Kesta's service (send_test_book) and the
// service's sender address the user approves at Amazon (kindle_delivery). The library
// lock is held only while the book and kindle.json are read; the copy, the mail server,
// the service and the credential store are reached afterwards without any lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/account/delivery.h"
#include "app/commands/library_delivery.h"
#include "app/commands/library_job.h"
#include "app/kindle_mail/kindle_mail.h"
#include "app/kindle_mail/test_book.h"
#include "app/shell/command_registry.h"
#include "core/ereader/kindle_settings.h"

namespace kesta::app {

namespace {

struct BookToSend {
  BookRecord book;
  KindleSettings settings;
};

}  // namespace

void register_kindle_mail_commands(CommandRegistry& registry) {
  // null, or a note about the copy (say, the library's edits could not be written into it).
  registry.add_library_task("email_to_kindle", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    BookToSend sending = TRY(jobs.run([&](Library& library) -> CoreResult<BookToSend> {
      std::vector<BookRecord> books = TRY(books_for_delivery(library, {id}));
      std::filesystem::path folder = TRY(settings_folder(library));
      KindleSettings settings = TRY(read_kindle_settings(folder));
      return BookToSend{std::move(books.front()), std::move(settings)};
    }));
    const KindleSettings& settings = sending.settings;
    if (settings.method == DeliveryMethod::app || (settings.method == DeliveryMethod::email && !settings.mail))
      return fail(std::string("Set up email under Kindle settings first."));
    std::optional<std::string> note = TRY(send_kindle_mail(sending.book, settings));
    return note ? Json(*note) : Json(nullptr);
  });

  registry.add("send_test_book", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    auto kindles = TRY(call.args().required<std::vector<std::string>>("kindles"));
    TestBookWords words;
    words.title = TRY(call.args().required<std::string>("title"));
    words.text = TRY(call.args().required<std::string>("text"));
    words.language = TRY(call.args().required<std::string>("language"));
    TRY(build_test_book(kindles, words));
    return Json(nullptr);
  });

  // {"sender": the address, or null}. The settings show the address as soon as they
  // open, so by default it is asked for only with a token the keyring gives without a
  // prompt: null means there is none yet (or it is locked away), and the page offers to
  // fetch it. {"ask": true} is that fetch, the user's own step, which makes the token
  // when needed and so may raise the desktop's keyring prompt.
  registry.add("kindle_delivery", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    bool ask = TRY(call.args().optional<bool>("ask")).value_or(false);
    std::optional<Delivery> delivery;
    if (ask) {
      delivery = TRY(fetch_delivery_status());
    } else {
      delivery = TRY(fetch_known_delivery_status());
    }
    Json answer = Json::object();
    answer["sender"] = delivery ? Json(delivery->sender) : Json(nullptr);
    return answer;
  });
}

}  // namespace kesta::app
