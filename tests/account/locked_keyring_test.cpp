// The account's session in a locked login keyring, as a desktop with automatic login
// leaves it: what the program does by itself at start (the account box's look, the sync
// pass, the Kindle form's look) asks nothing of the keyring and takes nobody for signed
// out; the account box's unlock asks once a click, a refused prompt leaves the keyring
// locked and the session kept, an answered one signs in. Run by
// tests/scripts/account_keyring.test in a private D-Bus session whose gnome-keyring asks
// the script's prompter, which answers each prompt as the test writes to it. The bus is
// watched meanwhile: every Unlock and Prompt call is counted.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "app/account/account.h"
#include "app/account/credentials.h"
#include "app/sync/sync_loop.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/stand_in_suite.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::app::test {
namespace {

const std::string kLogin = "/org/freedesktop/secrets/collection/login";

std::string gdbus(const std::string& object, const std::string& method, const std::string& args) {
  kesta::test::ToolRun run =
      kesta::test::run_tool("gdbus call --session --dest org.freedesktop.secrets --object-path " + object +
                            " --method " + method + " " + args + " 2>&1");
  return std::to_string(run.status) + " " + run.output;
}

bool login_locked() {
  return gdbus(kLogin, "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection Locked")
             .find("true") != std::string::npos;
}

// dbus-monitor in the background, writing the calls that ask the user (a collection
// unlocked, a prompt shown) and a marker call of the test's own to a file. A count is
// read only once the monitor has seen a marker sent to the keyring after the calls
// counted: the bus hands the monitor messages in the order it routed them.
class BusWatch {
 public:
  BusWatch() {
    kesta::test::ToolRun started = kesta::test::run_tool(
        "dbus-monitor --session "
        "\"type=method_call,interface=org.freedesktop.Secret.Prompt\" "
        "\"type=method_call,interface=org.freedesktop.Secret.Service,member=Unlock\" "
        "\"type=method_call,interface=org.freedesktop.DBus.Peer,member=Ping,path=/kesta/marker\" >" +
        kesta::test::quoted(log_) + " 2>&1 </dev/null & echo $!");
    pid_ = std::atoi(started.output.c_str());
    // The monitor writes its own first signal once it listens.
    kesta::test::eventually([&] { return read(); }, [](const std::string& text) { return !text.empty(); });
    EXPECT_FALSE(read().empty()) << "dbus-monitor did not start";
  }
  ~BusWatch() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

  // Prompt and Unlock calls seen so far.
  std::pair<int, int> asked() {
    ++markers_;
    kesta::test::run_tool(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /kesta/marker "
        "--method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1");
    std::string text = kesta::test::eventually(
        [&] { return read(); }, [&](const std::string& t) { return count(t, "/kesta/marker") >= markers_; });
    EXPECT_EQ(count(text, "/kesta/marker"), markers_) << "the monitor did not see the marker:\n" << text;
    return {count(text, "member=Prompt"), count(text, "member=Unlock")};
  }

 private:
  std::string read() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static int count(const std::string& text, const std::string& word) {
    int n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }

  kesta::test::TempFolder folder_;
  std::filesystem::path log_ = folder_.path() / "bus.log";
  int pid_ = -1;
  int markers_ = 0;
};

class LockedKeyringTest : public kesta::test::StandInSuite<LibraryCommandsTest> {
 protected:
  void SetUp() override {
    StandInSuite::SetUp();
    if (IsSkipped()) return;
    const char* answers = std::getenv("KESTA_TEST_PROMPTER_ANSWERS");
    const char* password = std::getenv("KESTA_TEST_KEYRING_PASSWORD");
    if (answers == nullptr || password == nullptr)
      GTEST_SKIP() << "needs the prompter of tests/scripts/account_keyring.test";
    answers_ = answers;
    password_ = password;
    // Each test starts signed in, with the login keyring open; then it is locked.
    if (login_locked()) {
      answer("password " + password_);
      ASSERT_TRUE(credential_store()->read(kSessionService, api_base()).ok());
    }
    ASSERT_FALSE(login_locked());
    const std::string email = "locked@example.com";
    ASSERT_EQ(call("send_code", {{"email", email}, {"language", "en"}}).text, "null");
    Answer signed_in = call("sign_in", {{"email", email}, {"code", server_->code_for(email)}});
    ASSERT_TRUE(signed_in.ok) << signed_in;
    auto kept = stored_session();
    ASSERT_TRUE(kept.ok()) << kept.error();
    session_ = kept.value().value_or("");
    ASSERT_FALSE(session_.empty());
    ASSERT_NE(
        gdbus("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock", "\"[objectpath '" + kLogin + "']\"")
            .find(kLogin),
        std::string::npos);
    ASSERT_TRUE(login_locked());
    server_->clear_requests();
  }

  // Tells the prompter how to answer the next prompt, and waits until it holds the answer.
  void answer(const std::string& line) {
    const std::filesystem::path queued = answers_ + ".queued";
    auto held = [&] {
      std::ifstream in(queued);
      std::size_t lines = 0;
      for (std::string one; std::getline(in, one);) ++lines;
      return lines;
    };
    const std::size_t before = held();
    {
      std::ofstream fifo(answers_);
      fifo << line << "\n";
    }
    EXPECT_EQ(kesta::test::eventually(held, [&](std::size_t n) { return n > before; }), before + 1)
        << "the prompter did not take \"" << line << "\"";
  }

  // The session as the keyring holds it, read after the keyring was opened for it.
  std::string kept_session() {
    if (login_locked()) answer("password " + password_);
    auto read = credential_store()->read(kSessionService, api_base());
    return read.ok() ? read.value().value_or("(none)") : "(failed)";
  }

  std::string sync_status() { return write_json(sync_status_view(run_sync_pass(app_, library_))); }

  std::string answers_;
  std::string password_;
  std::string session_;
};

TEST_F(LockedKeyringTest, WhatRunsAtStartAsksNothingAndKeepsTheSession) {
  BusWatch watch;
  // The page asks for the account more than once as it starts; the sync loop runs its
  // first pass; the Kindle form looks for its address.
  for (int time = 0; time < 2; ++time) EXPECT_EQ(call("account").text, R"({"keyring":"locked"})");
  EXPECT_EQ(sync_status(), R"({"state":"keyring_locked"})");
  EXPECT_EQ(sync_status(), R"({"state":"keyring_locked"})") << "a second pass waits as the first did";
  EXPECT_EQ(call("kindle_delivery", Json::object()).text, R"({"sender":null})");
  EXPECT_EQ(watch.asked(), std::make_pair(0, 0)) << "(prompts, unlocks)";
  EXPECT_TRUE(login_locked());
  EXPECT_TRUE(server_->requests().empty()) << server_->requests().dump();
  EXPECT_EQ(kept_session(), session_);
}

TEST_F(LockedKeyringTest, EachUnlockAsksOnceARefusalChangesNothingAndAnAnswerSignsIn) {
  BusWatch watch;
  struct Step {
    const char* what;
    const char* prompter;  // how the prompt is answered
    std::string command;
    Json args;
    bool signed_in;  // the keyring opened and the account answered
  };
  const Step steps[] = {
      {"the unlock button, refused", "refuse", "account", {{"unlock", true}}, false},
      {"signing out, refused", "refuse", "sign_out", Json::object(), false},
      {"the unlock button, answered", "password", "account", {{"unlock", true}}, true},
  };
  int prompts = 0;
  for (const Step& step : steps) {
    answer(step.prompter == std::string("password") ? "password " + password_ : "refuse");
    Answer answered = call(step.command, step.args);
    ++prompts;
    EXPECT_EQ(watch.asked(), std::make_pair(prompts, prompts)) << step.what << " (prompts, unlocks)";
    EXPECT_EQ(login_locked(), !step.signed_in) << step.what;
    if (step.signed_in) {
      ASSERT_TRUE(answered.ok) << step.what << ": " << answered;
      EXPECT_EQ(answered.json()["email"], "locked@example.com") << step.what;
      break;
    }
    // A refusal is no failure of the account box (it shows the keyring locked still),
    // and an action that needed the session says the keyring stayed locked.
    if (step.command == "account")
      EXPECT_EQ(answered.text, R"({"keyring":"locked"})") << step.what;
    else
      EXPECT_EQ(answered.text, kKeyringLockedSentence) << step.what;
    EXPECT_EQ(sync_status(), R"({"state":"keyring_locked"})") << step.what;
    EXPECT_TRUE(server_->requests().empty()) << step.what << ": " << server_->requests().dump();
  }
  // Open now, the sync pass runs with the kept session, and nothing was replaced.
  EXPECT_EQ(Json::parse(sync_status())["state"], "done");
  EXPECT_EQ(watch.asked(), std::make_pair(prompts, prompts)) << "the pass after the unlock asks nothing";
  EXPECT_EQ(kept_session(), session_);
}

}  // namespace
}  // namespace kesta::app::test
