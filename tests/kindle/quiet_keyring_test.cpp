// The keyring only when it is needed: what the page asks when the user opens the
// e-reader settings and chooses a Kindle (the settings, Kesta's sender address, a save
// that keeps no password) creates no keyring and unlocks none. Run by
// tests/scripts/kindle_keyring.test in two private D-Bus sessions with a real
// gnome-keyring and no prompter: one whose login has no keyring at all
// (KESTA_QUIET_KEYRING=fresh) and one whose login keyring holds the delivery token and a
// mail password and is locked (KESTA_QUIET_KEYRING=locked). The script also watches the bus: any prompt, unlock
// or collection made while these tests run fails it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "app/account/credentials.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/stand_in_suite.h"
#include "tests/support/tool_run.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;

std::string gdbus(const std::string& object, const std::string& method, const std::string& args) {
  kesta::test::ToolRun run =
      kesta::test::run_tool("gdbus call --session --dest org.freedesktop.secrets --object-path " + object +
                            " --method " + method + " " + args);
  return std::to_string(run.status) + " " + run.output;
}

// The Secret Service as a user would find it: its collections, whether each is locked,
// the default alias, and the keyring files with their sizes and times.
std::string keyring_state() {
  const std::string service = "/org/freedesktop/secrets";
  std::string collections =
      gdbus(service, "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Service Collections");
  std::string state = "collections " + collections;
  std::set<std::string> paths;
  const std::regex path("/org/freedesktop/secrets/collection/[A-Za-z0-9_]+");
  for (auto at = std::sregex_iterator(collections.begin(), collections.end(), path); at != std::sregex_iterator(); ++at)
    paths.insert(at->str());
  for (const std::string& collection : paths)
    state += collection + " locked " +
             gdbus(collection, "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection Locked");
  state += "default " + gdbus(service, "org.freedesktop.Secret.Service.ReadAlias", "default");
  const char* data = std::getenv("XDG_DATA_HOME");
  const fs::path keyrings = fs::path(data != nullptr ? data : "") / "keyrings";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(keyrings, error)) {
    state += entry.path().filename().string() + " " + std::to_string(entry.file_size()) + " " +
             std::to_string(entry.last_write_time().time_since_epoch().count()) + "\n";
  }
  return state;
}

class QuietKeyringTest : public kesta::test::StandInSuite<LibraryCommandsTest> {
 protected:
  void SetUp() override {
    StandInSuite::SetUp();
    if (IsSkipped()) return;
    const char* keyring = std::getenv("KESTA_QUIET_KEYRING");
    if (keyring == nullptr) GTEST_SKIP() << "needs the keyrings of tests/scripts/kindle_keyring.test";
    locked_ = std::string(keyring) == "locked";
  }

  bool locked_ = false;
};

TEST_F(QuietKeyringTest, ChoosingAKindleAsksNothingOfTheKeyring) {
  // What the keyring holds, as far as it tells without a prompt: the token lies in the
  // locked keyring, or nowhere.
  auto token = credential_store()->read_quietly(kDeliveryService, kDeliveryUser);
  ASSERT_TRUE(token.ok()) << token.error().description;
  EXPECT_EQ(token.value().state, locked_ ? platform::QuietRead::State::locked : platform::QuietRead::State::absent);
  EXPECT_TRUE(token.value().secret.empty());
  EXPECT_EQ(known_delivery_token().value(), std::nullopt);
  EXPECT_FALSE(known_session());

  const std::string before = keyring_state();
  ASSERT_NE(before.find("collection/session"), std::string::npos) << before;
  Json kindle = {{"reader", "kindle"},
                 {"drive", nullptr},
                 {"method", "kesta"},
                 {"mail", nullptr},
                 {"kesta", {"reader@kindle.com"}}};
  // A prompt nobody answers would hold a call until the bound ends the whole test.
  kesta::test::run_bounded("the Kindle settings without a keyring prompt",
                           [&] {
                             // The settings open, a Kindle is chosen and Kesta's delivery shows its steps.
                             Answer settings = call("kindle_settings");
                             ASSERT_TRUE(settings.ok) << settings;
                             Answer delivery = call("kindle_delivery", Json::object());
                             ASSERT_TRUE(delivery.ok) << delivery;
                             EXPECT_EQ(delivery.text, R"({"sender":null})");
                             // Saved the Kesta way: nothing secret is kept.
                             Answer saved = call("save_kindle_settings", {{"settings", kindle}, {"password", ""}});
                             ASSERT_TRUE(saved.ok) << saved;
                             EXPECT_EQ(call("kindle_settings").json()["method"], "kesta");
                             // The settings' look at the delivery again, after the save.
                             EXPECT_EQ(call("kindle_delivery", {{"ask", false}}).text, R"({"sender":null})");
                             // With the mail way, the password field asks whether a password is kept: the
                             // locked keyring holds one it cannot show, the fresh login none.
                             EXPECT_EQ(
                                 call("kindle_mail_password", {{"username", "saver"}, {"host", "127.0.0.1"}}).text,
                                 locked_ ? R"("unknown")" : R"("absent")");
                           },
                           {.time = std::chrono::seconds(60)});
  EXPECT_EQ(keyring_state(), before);
  // Without a token the service is not asked either.
  EXPECT_TRUE(server_->requests().empty()) << server_->requests().dump();
}

}  // namespace
}  // namespace kesta::app::test
