// The account's secrets in a real Secret Service: gnome-keyring in a private D-Bus
// session, unlocked with a test password (tests/scripts/account.test sets it up), and
// the sentence every call gives when there is no D-Bus at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "app/account/credentials.h"
#include "app/account/server_client.h"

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

TEST(NoSecretService, EveryCallSaysTheKeychainIsUnavailable) {
  if (std::getenv("KESTA_TEST_NO_DBUS") == nullptr) GTEST_SKIP() << "run without D-Bus by tests/scripts/account.test";
  auto read = stored_session();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().starts_with("The keychain is unavailable: ")) << read.error();
  EXPECT_GT(read.error().size(), std::string("The keychain is unavailable: ").size());
  EXPECT_TRUE(store_session("x").error().starts_with("The keychain is unavailable: "));
  EXPECT_TRUE(forget_session().error().starts_with("The keychain is unavailable: "));
  EXPECT_TRUE(delivery_token().error().starts_with("The keychain is unavailable: "));
  // Requests for the account stop before anything is sent.
  EXPECT_TRUE(delete_request("/v1/account").error().starts_with("The keychain is unavailable: "));
}

}  // namespace
}  // namespace kesta::app
