// The account commands through the program's dispatcher, against the stand-in server
// and the real Secret Service of tests/scripts/account.test: a code by e-mail, signing
// in, the account with this device marked, removing another device, signing out (also
// with the server out of reach), deleting the account, and downloading a book file
// that only the account holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/account/account.h"
#include "app/account/credentials.h"
#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "core/sync/sync_log.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/stand_in_suite.h"

namespace kesta::app::test {
namespace {

class AccountCommandsTest : public kesta::test::StandInSuite<LibraryCommandsTest> {
 protected:
  void SetUp() override {
    StandInSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(forget_session().ok());
  }

  // Signs in as `email` through the commands; answers the account as the page gets it.
  Json sign_in(const std::string& email) {
    Answer sent = call("send_code", {{"email", email}, {"language", "pl"}});
    EXPECT_EQ(sent.text, "null");
    Answer signed_in = call("sign_in", {{"email", email}, {"code", server_->code_for(email)}});
    EXPECT_TRUE(signed_in.ok) << signed_in;
    return signed_in.ok ? signed_in.json() : Json();
  }

  // Names of our own headers in the order a request carried them.
  static std::vector<std::string> our_headers(const Json& request) {
    std::vector<std::string> names;
    for (const auto& header : request["headers"]) {
      std::string name = header[0];
      if (name == "Content-Type" || name.starts_with("X-Kesta-") || name == "Authorization") names.push_back(name);
    }
    return names;
  }
};

TEST_F(AccountCommandsTest, SignInSeeTheDevicesRemoveOneSignOutAndDeleteTheAccount) {
  EXPECT_EQ(call("account").text, "null");
  EXPECT_TRUE(server_->requests().empty()) << "signed out, nothing is asked";

  // A stored session is never sent with the code or the verification.
  ASSERT_TRUE(store_session("old-session").ok());
  Json account = sign_in("reader@example.com");
  ASSERT_EQ(account["email"], "reader@example.com");
  ASSERT_EQ(account["devices"].size(), 1u);
  EXPECT_EQ(account["devices"][0]["current"], true);
  EXPECT_EQ(account["devices"][0]["name"], device_name(process_environment()));
  EXPECT_EQ(write_json(account["devices"][0]).find(R"({"id":)"), 0u) << "keys in the page's order";
  EXPECT_FALSE(sync_woken()) << "signing in leaves the loop to find the session";

  Json log = server_->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"], "/v1/login");
  EXPECT_EQ(log[0]["body"], R"({"email":"reader@example.com","language":"pl"})");
  EXPECT_EQ(our_headers(log[0]), std::vector<std::string>{"Content-Type"});
  EXPECT_EQ(log[1]["path"], "/v1/login/verify");
  EXPECT_EQ(our_headers(log[1]), std::vector<std::string>{"Content-Type"});
  std::string verify_body = log[1]["body"];
  EXPECT_TRUE(verify_body.starts_with(R"({"code":")") && verify_body.find(R"(","device":")") != std::string::npos &&
              verify_body.ends_with(R"(","email":"reader@example.com"})"))
      << verify_body;
  EXPECT_EQ(log[2]["method"], "GET");
  EXPECT_EQ(log[2]["path"], "/v1/account");
  EXPECT_EQ(our_headers(log[2]), std::vector<std::string>{"X-Kesta-Session"});

  // Another device of the same account, then its removal.
  Json phone = server_->control("POST", "/_control/device", {{"email", "reader@example.com"}, {"name", "Phone"}});
  account = call("account").json();
  ASSERT_EQ(account["devices"].size(), 2u);
  EXPECT_EQ(
      account["devices"][1],
      (Json{{"id", phone["id"]}, {"name", "Phone"}, {"seen", account["devices"][1]["seen"]}, {"current", false}}));
  EXPECT_EQ(call("remove_device", {{"id", "a/b"}}).text, "invalid device");
  EXPECT_EQ(call("remove_device", {{"id", 5}}).ok, false);
  server_->clear_requests();
  EXPECT_EQ(call("remove_device", {{"id", phone["id"]}}).text, "null");
  log = server_->requests();
  ASSERT_EQ(log.size(), 1u) << "the refused ids sent nothing";
  EXPECT_EQ(log[0]["method"], "DELETE");
  EXPECT_EQ(log[0]["path"], "/v1/devices/" + phone["id"].get<std::string>());
  EXPECT_EQ(call("account").json()["devices"].size(), 1u);
  EXPECT_FALSE(sync_woken());

  // Signing out tells the server, forgets the session and wakes the sync loop.
  server_->clear_requests();
  EXPECT_EQ(call("sign_out").text, "null");
  EXPECT_TRUE(sync_woken());
  EXPECT_EQ(stored_session().value(), std::nullopt);
  log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1/logout");
  EXPECT_EQ(our_headers(log[0]), (std::vector<std::string>{"Content-Type", "X-Kesta-Session"}));
  EXPECT_EQ(call("account").text, "null");
  EXPECT_EQ(call("delete_account").text, std::string(kLoggedOutSentence));

  // With the server out of reach, signing out still signs out.
  sign_in("reader@example.com");
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  Answer offline = call("sign_out");
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(offline.text, "null");
  EXPECT_EQ(stored_session().value(), std::nullopt);
  EXPECT_TRUE(sync_woken());

  // Deleting the account removes it on the server and signs this device out.
  sign_in("reader@example.com");
  EXPECT_EQ(call("delete_account").text, "null");
  EXPECT_EQ(stored_session().value(), std::nullopt);
  EXPECT_EQ(call("account").text, "null");
  EXPECT_TRUE(server_->control("GET", "/_control/accounts").empty());
}

TEST_F(AccountCommandsTest, SignInFailuresKeepWhatWasStored) {
  ASSERT_TRUE(store_session("earlier").ok());
  call("send_code", {{"email", "b@example.com"}, {"language", "en"}});
  EXPECT_EQ(call("sign_in", {{"email", "b@example.com"}, {"code", "nope"}}).text,
            "That is not the code. Check the newest email from Kesta.");
  EXPECT_EQ(call("send_code", {{"email", "not an address"}, {"language", "en"}}).text,
            "That does not look like an email address.");
  server_->script({{"path", "/v1/login/verify"}, {"body", R"({"session":12})"}});
  EXPECT_EQ(call("sign_in", {{"email", "b@example.com"}, {"code", "1"}}).text,
            "Kesta's server gave an answer that makes no sense. Try again later.");
  EXPECT_EQ(stored_session().value(), "earlier");

  // The session is stored before the account is asked; a failing account request
  // leaves this device signed in.
  server_->script({{"path", "/v1/login/verify"}, {"body", R"({"other":1,"session":"from-script"})"}});
  server_->script({{"path", "/v1/account"}, {"method", "GET"}, {"status", 503}, {"body", "busy"}});
  EXPECT_EQ(call("sign_in", {{"email", "b@example.com"}, {"code", "1"}}).text,
            "Kesta's server did not accept this (503).");
  EXPECT_EQ(stored_session().value(), "from-script");

  // The account view's reading rules.
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"email":"e","devices":[],"plan":"x"})", true},
      {R"({"email":"e","devices":[{"id":"1","name":"n","seen":-5,"current":true,"os":"x"}]})", true},
      {R"({"email":"e"})", false},
      {R"({"email":"e","devices":[{"id":"1","name":"n","seen":1}]})", false},
      {R"({"email":"e","devices":[{"id":"1","name":"n","seen":1.5,"current":true}]})", false},
      {R"({"email":"e","devices":[]} x)", false},
      {R"({"email":"e","email":"f","devices":[]})", false},
  };
  for (const Case& c : cases) {
    server_->script({{"path", "/v1/account"}, {"method", "GET"}, {"body", c.body}});
    Answer answer = call("account");
    EXPECT_EQ(answer.ok, c.ok) << c.body << " " << answer;
    if (!c.ok) {
      EXPECT_EQ(answer.text, "Kesta's server gave an answer that makes no sense. Try again later.") << c.body;
    }
  }
  server_->script({{"path", "/v1/account"},
                   {"method", "GET"},
                   {"body", R"({"email":"e","devices":[{"id":"1","name":"n","seen":-5,"current":true,"os":"x"}]})"}});
  EXPECT_EQ(call("account").text, R"({"email":"e","devices":[{"id":"1","name":"n","seen":-5,"current":true}]})");

  // A refusal with the code session signs this device out.
  server_->script({{"path", "/v1/account"}, {"method", "GET"}, {"status", 401}, {"body", R"({"error":"session"})"}});
  EXPECT_EQ(call("account").text, std::string(kLoggedOutSentence));
  EXPECT_EQ(stored_session().value(), std::nullopt);
}

TEST_F(AccountCommandsTest, DownloadBookFetchesTheFilesOnlyTheAccountHolds) {
  std::int64_t id = book("Far Away");
  std::string uuid = text_of("SELECT uuid FROM books");
  std::string content = "the bytes of a book held only in the account";

  // Signed out: nothing is asked and nothing changes.
  EXPECT_EQ(call("download_book", {{"id", id}}).text, std::string(kLoggedOutSentence));
  EXPECT_TRUE(server_->requests().empty());

  sign_in("books@example.com");
  std::string sha = server_->control(
      "POST", "/_control/file", {{"email", "books@example.com"}, {"content_base64", base64_encode(content)}})["sha256"];
  ASSERT_EQ(sha, sha256_hex(content));
  std::string not_ready(64, 'e');
  bool inserted = with_library([&](Library& library) {
    sync::LogFields fields;
    fields["f:" + sha] = {Json{{"format", "epub"}, {"protection", "none"}, {"size", content.size()}, {"ext", "EPUB"}},
                          1};
    fields["u:" + sha] = {true, 1};
    fields["f:" + not_ready] = {Json{{"format", "pdf"}, {"protection", "none"}, {"size", 1}, {"ext", "pdf"}}, 1};
    return library.conn
        .execute("INSERT INTO sync_items (kind, key, fields, dirty) VALUES ('book', ?1, ?2, '[]')", uuid,
                 sync::log_fields_text(fields))
        .ok();
  });
  ASSERT_TRUE(inserted);
  EXPECT_EQ(call("get_book", {{"id", id}}).json()["elsewhere"].size(), 2u);

  // A transfer whose bytes do not match their hash stores nothing.
  server_->script({{"path", "/v1/files/" + sha}, {"method", "GET"}, {"body", "tampered"}});
  EXPECT_EQ(call("download_book", {{"id", id}}).text, "The file was damaged on its way. Try again");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "downloads"));

  server_->clear_requests();
  Answer downloaded = call("download_book", {{"id", id}});
  ASSERT_TRUE(downloaded.ok) << downloaded;
  Json record = downloaded.json();
  ASSERT_EQ(record["files"].size(), 1u);
  EXPECT_EQ(record["files"][0]["sha256"], sha);
  EXPECT_EQ(record["files"][0]["format"], "epub");
  EXPECT_EQ(record["files"][0]["size"], content.size());
  EXPECT_EQ(record["elsewhere"], Json::array());
  std::string stored = "books/" + sha.substr(0, 2) + "/" + sha + ".epub";
  EXPECT_EQ(text_of("SELECT path FROM files"), stored);
  EXPECT_EQ(kesta::test::read_file(folder_ / stored), content);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "downloads"));
  EXPECT_FALSE(sync_woken()) << "a download wakes no pass by itself";
  Json log = server_->requests();
  ASSERT_EQ(log.size(), 1u) << "the file not in the account is not asked for";
  EXPECT_EQ(log[0]["path"], "/v1/files/" + sha);
  EXPECT_EQ(our_headers(log[0]), std::vector<std::string>{"X-Kesta-Session"});

  // Now the book has its file: nothing more to fetch.
  EXPECT_EQ(call("download_book", {{"id", id}}).text,
            "This file is not in your Kesta Account yet. Open Kesta on the device that has it.");
  EXPECT_EQ(call("download_book", {{"id", 999}}).text, "not found: book 999");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

}  // namespace
}  // namespace kesta::app::test
