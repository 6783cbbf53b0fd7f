// Delivery to Kindles that needs no library: the test book sent through Kesta's service
// (send_test_book) and the service's sender address the user approves at Amazon
// (kindle_delivery). Both run their network and credential-store work as one job on the
// blocking pool and hold no lock of the program.
#include <string>
#include <vector>

#include "app/account/delivery.h"
#include "app/kindle_mail/test_book.h"
#include "app/shell/command_registry.h"

namespace kesta::app {

void register_kindle_mail_commands(CommandRegistry& registry) {
  registry.add("send_test_book", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    auto kindles = TRY(call.args().required<std::vector<std::string>>("kindles"));
    TestBookWords words;
    words.title = TRY(call.args().required<std::string>("title"));
    words.text = TRY(call.args().required<std::string>("text"));
    words.language = TRY(call.args().required<std::string>("language"));
    TRY(build_test_book(kindles, words));
    return Json(nullptr);
  });

  registry.add("kindle_delivery", CommandMode::Task, [](const CommandCall&) -> CommandResult {
    Delivery delivery = TRY(fetch_delivery_status());
    Json answer = Json::object();
    answer["sender"] = delivery.sender;
    return answer;
  });
}

}  // namespace kesta::app
