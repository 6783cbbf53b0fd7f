// The account's secrets in a real Secret Service: gnome-keyring in a private D-Bus
// session, unlocked with a test password (tests/scripts/account.test sets it up), and
// the sentence every call gives when there is no D-Bus at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <set>
#include <thread>
#include <vector>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "app/kindle_mail/mail_password.h"
#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app {
namespace {

bool keyring_running() { return std::getenv("KESTA_TEST_KEYRING") != nullptr; }

// What another process finds in the keyring under the same service and user.
std::string looked_up_elsewhere(std::string_view service, std::string_view user) {
  std::string command = "secret-tool lookup service '" + std::string(service) + "' user '" + std::string(user) + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(Keyring, TheSessionEntryIsWrittenReadAndForgotten) {
  if (!keyring_running()) GTEST_SKIP() << "needs the keyring of tests/scripts/account.test";
  ASSERT_TRUE(forget_session().ok());
  EXPECT_EQ(stored_session().value(), std::nullopt);
  EXPECT_TRUE(forget_session().ok()) << "forgetting an absent session succeeds";

  const std::string session = "sess+/=ion with ünïcode and blanks";
  ASSERT_TRUE(store_session(session).ok());
  EXPECT_EQ(stored_session().value(), session);
  EXPECT_EQ(looked_up_elsewhere(kSessionService, api_base()), session);
  ASSERT_TRUE(store_session("second").ok());
  EXPECT_EQ(stored_session().value(), "second");

  // Each server address has its own entry.
  setenv("KESTA_SERVER", "https://127.0.0.1:1", 1);
  EXPECT_EQ(stored_session().value(), std::nullopt);
  unsetenv("KESTA_SERVER");
  EXPECT_EQ(stored_session().value(), "second");

  ASSERT_TRUE(forget_session().ok());
  EXPECT_EQ(stored_session().value(), std::nullopt);
  EXPECT_EQ(looked_up_elsewhere(kSessionService, api_base()), "");
}

TEST(Keyring, TheDeliveryTokenIsMadeOnceAndKept) {
  if (!keyring_running()) GTEST_SKIP() << "needs the keyring of tests/scripts/account.test";
  ASSERT_TRUE(credential_store()->remove(kDeliveryService, kDeliveryUser).ok());

  // Threads racing on a computer without a token end with one token.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (std::string& token : tokens) {
    threads.emplace_back([&token] { token = delivery_token().value_or("failed"); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 1u);
  const std::string& token = tokens.front();
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  // Another process (as after a restart) finds the same token, and signing out keeps it.
  EXPECT_EQ(looked_up_elsewhere(kDeliveryService, kDeliveryUser), token);
  ASSERT_TRUE(forget_session().ok());
  EXPECT_EQ(delivery_token().value(), token);
}

// Without a Secret Service, in a session without D-Bus and in one whose bus provides no
// keyring (tests/scripts/account.test and account_keyring.test): every road by which a
// keyring failure reaches the page says the program's own sentence of what to do, and
// the system's words go to standard error alone. Kesta's way to a Kindle is not saved.
using NoSecretService = test::LibraryCommandsTest;

TEST_F(NoSecretService, EveryRoadSaysTheKeyringIsNotRunning) {
  if (std::getenv("KESTA_TEST_NO_DBUS") == nullptr && std::getenv("KESTA_TEST_NO_SECRET_SERVICE") == nullptr)
    GTEST_SKIP() << "run without a Secret Service by tests/scripts/account.test and account_keyring.test";
  auto look = credential_store()->read_quietly(kSessionService, api_base());
  ASSERT_FALSE(look.ok());
  EXPECT_EQ(look.error().kind, platform::StoreFailure::Kind::unavailable) << look.error().description;
  const std::string system_words = look.error().description;
  ASSERT_FALSE(system_words.empty());

  auto text = [](const auto& result) {
    return result.ok() ? std::string("(no failure)") : std::string(result.error());
  };
  auto command = [&](std::string name, Json args) {
    test::Answer answer = call(std::move(name), std::move(args));
    return answer.ok ? "(no failure) " + answer.text : answer.text;
  };
  const Json kesta_way = {{"reader", "kindle"}, {"method", "kesta"}, {"kesta", {"a@kindle.com"}}};
  const std::vector<std::pair<std::string, std::function<std::string()>>> roads = {
      {"the account box", [&] { return command("account", Json::object()); }},
      {"its unlock button",
       [&] {
         return command("account", {{"unlock", true}});
       }},
      {"signing out", [&] { return command("sign_out", Json::object()); }},
      {"the Kindle form's look", [&] { return command("kindle_delivery", Json::object()); }},
      {"Show my Kesta address",
       [&] {
         return command("kindle_delivery", {{"ask", true}});
       }},
      {"saving Kesta's way",
       [&] {
         return command("save_kindle_settings", {{"settings", kesta_way}});
       }},
      {"the mail password read", [&] { return text(read_mail_password("saver", "127.0.0.1")); }},
      {"the mail password kept", [&] { return text(store_mail_password("saver", "127.0.0.1", "secret")); }},
      {"the session kept at sign-in", [&] { return text(store_session("x")); }},
      {"the delivery token", [&] { return text(delivery_token()); }},
      {"a request of the account", [&] { return text(delete_request("/v1/account")); }},
  };
  for (const auto& [road, take] : roads) {
    testing::internal::CaptureStderr();
    std::string said = take();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, kKeyringMissingSentence) << road;
    EXPECT_NE(logged.find("keyring: " + system_words), std::string::npos) << road << ": " << logged;
  }
  EXPECT_EQ(call("kindle_settings").json()["method"], "app") << "Kesta's way was not saved";
}

}  // namespace
}  // namespace kesta::app
