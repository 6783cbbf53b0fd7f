// The client of Kesta's server against the stand-in server: replies scripted status by
// status, the reply text's size limit, refused header values, requests without a reply, the
// proxy choice, and the logged-out rule over a credential store whose deletion fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/temp_folder.h"

namespace kesta::app {
namespace {

using kesta::test::MemoryStore;

class ServerClientTest : public ::testing::Test {
 protected:
  // The server is held by a plain pointer and freed in TearDownTestSuite, so it outlives the
  // single tests but not the suite.
  static void SetUpTestSuite() { server_ = new test::StandInServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    setenv("KESTA_SERVER", server_->base().c_str(), 1);
    setenv("KESTA_SERVER_CA", server_->ca_file().c_str(), 1);
    // The request log is shared too: without this, requests of an earlier test would upset the
    // checks for an empty log or for exactly two entries.
    server_->clear_requests();
  }

  // The entry is keyed by api_base(), so KESTA_SERVER must already hold the address the request
  // will use. Writing into the entries directly lets a test store a session that no login would
  // give.
  void store_session(std::string session) { store_->entries[MemoryStore::key(kSessionService, api_base())] = session; }
  bool session_stored() { return store_->entries.count(MemoryStore::key(kSessionService, api_base())) > 0; }

  static test::StandInServer* server_;
  // Must stay above scoped_: members are initialised in the order of their declaration, and
  // scoped_ is built from this pointer. The test keeps its own share so that it can look into the
  // store and switch its failures on.
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  ScopedCredentialStore scoped_{store_};
};

test::StandInServer* ServerClientTest::server_ = nullptr;

TEST_F(ServerClientTest, EveryReplyBecomesAValueOrOneSentence) {
  // One row is one scripted reply. The answer column serves both outcomes, and session_kept is
  // false just for the 401 row with the session code, the one refusal here that logs the user out.
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool ok;
    std::string answer;  // the JSON text, or the sentence
    bool session_kept = true;
  };
  // Rows append the server's code or, when there is no usable one, the status: 500 with HTML ends
  // in "(500).", the unknown code "Session" in "(Session).". An empty code is still a string, so
  // it gives "()." and not the status.
  const std::string dunno = "Kesta's server did not accept this (";
  const std::string nonsense = "Kesta's server gave an answer that makes no sense. Try again later.";
  // Status 200 needs a body that is one whole JSON value; another status, even 204, is a refusal.
  // A refusal's code is taken from the member "error" or from the first element of an array. A
  // code that is null, a number or named twice does not count, and codes are compared with their
  // case.
  const Case cases[] = {
      {"200 with an object", 200, R"({"a":1})", true, R"({"a":1})"},
      {"200 with blanks after the value", 200, "[1] \n", true, "[1]"},
      {"200 with trailing text", 200, R"({"a":1} x)", false, nonsense},
      {"200 with an empty body", 200, "", false, nonsense},
      {"204 is a refusal too", 204, "", false, dunno + "204)."},
      {"500 with HTML", 500, "<html><body>Bad gateway</body></html>", false, dunno + "500)."},
      {"401 with the session code", 401, R"({"error":"session"})", false, std::string(kLoggedOutSentence), false},
      {"401 without a body", 401, "", false, dunno + "401)."},
      {"409 with a null code", 409, R"({"error":null})", false, dunno + "409)."},
      {"409 with an empty object", 409, "{}", false, dunno + "409)."},
      {"409 with a numeric code", 409, R"({"error":7})", false, dunno + "409)."},
      {"409 with a code in other case", 409, R"({"error":"Session"})", false, dunno + "Session)."},
      {"409 with an empty code", 409, R"({"error":""})", false, dunno + ")."},
      {"409 naming error twice", 409, R"({"error":"clock","error":"code"})", false, dunno + "409)."},
      {"other members are skipped", 409, R"({"error":"clock","detail":{"skew":5}})", false,
       "This computer's clock is wrong. Correct the date and time, and sync continues."},
      {"an array with the code", 400, R"(["clock"])", false,
       "This computer's clock is wrong. Correct the date and time, and sync continues."},
      {"the session code with status 200 is no refusal", 200, R"({"error":"session"})", true, R"({"error":"session"})"},
      {"a known code under any status", 418, R"({"error":"code_expired"})", false,
       "That code no longer works. Ask for a new one."},
  };
  for (const Case& c : cases) {
    // Stored anew for each row, because the 401 row removes it and the rows after that expect to
    // find it still there.
    store_session("s-1");
    server_->script({{"path", "/v1/login"}, {"status", c.status}, {"body", c.body}});
    // No session is passed with the request, yet a refusal with the session code still removes the
    // stored one: the rule goes by the reply, not by what was sent.
    auto reply = post_json("/v1/login", std::nullopt, Json{{"email", "a@b.cd"}, {"language", "en"}});
    EXPECT_EQ(reply.ok(), c.ok) << c.what;
    // The value is written out again before it is compared, so blanks around it vanish: "[1] \n"
    // is expected as "[1]".
    EXPECT_EQ(reply.ok() ? write_json(*reply) : reply.error(), c.answer) << c.what;
    EXPECT_EQ(session_stored(), c.session_kept) << c.what;
  }
}

TEST_F(ServerClientTest, ReplyTextIsReadUpToTenMebibytes) {
  // The body is exactly at the limit, the largest that must still be accepted.
  server_->script({{"path", "/v1/login"}, {"body_size", kReplyTextLimit}});
  auto whole = post_json("/v1/login", std::nullopt, Json::object());
  ASSERT_TRUE(whole.ok()) << whole.error();
  // The sized body is a JSON string, and its two quotes count towards the limit but not towards
  // the value, hence the 2 less.
  EXPECT_EQ(whole->get_ref<const std::string&>().size(), kReplyTextLimit - 2);

  // One byte more is already too much, and the reply is then treated as unreadable instead of
  // being cut to the limit.
  server_->script({{"path", "/v1/login"}, {"body_size", kReplyTextLimit + 1}});
  auto over = post_json("/v1/login", std::nullopt, Json::object());
  EXPECT_EQ(over.error(), kNonsenseSentence);

  // A refusal whose body is too long falls back to its status number.
  server_->script({{"path", "/v1/login"}, {"status", 403}, {"body_size", kReplyTextLimit + 1}});
  EXPECT_EQ(post_json("/v1/login", std::nullopt, Json::object()).error(), "Kesta's server did not accept this (403).");
}

TEST_F(ServerClientTest, ABodyBrokenOffOrNotUtf8CountsAsEmpty) {
  // Only the first five bytes, {"err, arrive. Had the whole body come, the answer would be the
  // sentence about the clock; the status was received before the break and is what remains to
  // tell.
  server_->script({{"path", "/v1/login"}, {"status", 409}, {"body", R"({"error":"clock"})"}, {"cut_after", 5}});
  EXPECT_EQ(post_json("/v1/login", std::nullopt, Json::object()).error(), "Kesta's server did not accept this (409).");
  server_->script({{"path", "/v1/login"}, {"status", 200}, {"body_base64", "WyJcdTAwNjEiLCL/Il0="}});  // ["a","\xff"]
  testing::internal::CaptureStderr();
  // The "EOF while parsing" looked for below is the decoder's complaint about empty text, which
  // shows that the bad body was dropped whole and not repaired or passed on in part.
  EXPECT_EQ(post_json("/v1/login", std::nullopt, Json::object()).error(), kNonsenseSentence);
  // The decoder's own text is for whoever reads why, never the page's.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("makes no sense: EOF while parsing"), std::string::npos);
}

TEST_F(ServerClientTest, AHeaderValueWithAControlCharacterIsRefusedBeforeSending) {
  // CR and LF would end the header line and begin another. The value with a NUL is built with its
  // length, 3, since a std::string made from a plain literal would stop at "a". 0x7f lies above
  // the printable characters, so a check for values below 0x20 alone would miss it.
  for (std::string bad :
       {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    // delete_request takes no session argument; it reads the stored one, which is how the bad
    // value gets into the header.
    store_session(bad);
    testing::internal::CaptureStderr();
    EXPECT_EQ(delete_request("/v1/account").error(), unreachable_message(Unreached::other));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the value of the header X-Kesta-Session holds a control "
                                                          "character"),
              std::string::npos);
  }
  // Checked after all the values: the log has been empty since SetUp, so a single request that got
  // through would show here.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(session_stored());  // a transport failure forgets nothing
}

// A socket on 127.0.0.1 bound to a port of its own; listening (the kernel takes the
// connection, nobody ever answers) or closed again (nobody listens: refused).
struct LoopbackPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  // The checks in here are EXPECT and not ASSERT, because ASSERT returns from the function it
  // stands in and GoogleTest does not allow that in a constructor.
  explicit LoopbackPort(bool listening) {
    // The port is left at zero, which makes the kernel pick a free one; getsockname then tells
    // which, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd, 8), 0);
    } else {
      ::close(fd);
      // Marks the socket as closed. The destructor would otherwise close the same number again,
      // which by then may belong to another descriptor.
      fd = -1;
    }
  }
  ~LoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
  // The address is https in both states: with the silent listener the TCP connection succeeds and
  // the client then waits for a TLS answer that never comes.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
};

// A request that gets no reply answers the program's own sentence for its kind, chosen by
// libcurl's error code, never its text; libcurl's text goes to standard error.
TEST_F(ServerClientTest, ARequestWithoutAReplyIsToldByItsKind) {
  // Both ports are made before the table, which copies their addresses, and the silent one has to
  // stay open until its row has run.
  LoopbackPort closed(false);
  LoopbackPort silent(true);
  struct Case {
    const char* what;
    std::string server;  // KESTA_SERVER; the stand-in's when empty
    bool trust_the_stand_in = true;
    const char* proxy = nullptr;
    int timeout_ms = 5'000;
    Unreached kind;
    std::string sentence;
  };
  const Case cases[] = {
      // A label longer than DNS allows: the resolver refuses it before any query leaves
      // the machine.
      {"a name not resolved", "https://" + std::string(70, 'a') + ".invalid", true, nullptr, 5'000,
       Unreached::no_such_name, "Kesta's server could not be found. Check your internet connection and try again."},
      {"a closed port", closed.base(), true, nullptr, 5'000, Unreached::refused,
       "Kesta's server refused the connection. Try again in a while."},
      {"a listener that never answers", silent.base(), true, nullptr, 500, Unreached::timed_out,
       "Kesta's server did not answer in time. Check your internet connection and try again."},
      {"a server slower than the request's time", "", true, nullptr, 300, Unreached::timed_out,
       "Kesta's server did not answer in time. Check your internet connection and try again."},
      {"a certificate no trusted authority signed", "", false, nullptr, 5'000, Unreached::untrusted,
       "Kesta's server could not prove who it is: its certificate is not trusted. If your network asks you to sign "
       "in first, do so and try again."},
      // The proxy chosen from the environment is used, not skipped; its refusal is not
      // the server's.
      {"a proxy nobody listens at", "", true, "http://127.0.0.1:9", 5'000, Unreached::other,
       "Kesta's server could not be reached. Check your internet connection and try again."},
  };
  // The delay is longer than the 300 ms of the slow-server row, so that row runs out of time
  // although the server is there and would answer.
  server_->script({{"path", "/v1/login"}, {"delay", 2}, {"body", "{}"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("KESTA_SERVER", c.server.empty() ? server_->base().c_str() : c.server.c_str(), 1);
    if (!c.trust_the_stand_in) unsetenv("KESTA_SERVER_CA");
    if (c.proxy != nullptr) setenv("HTTPS_PROXY", c.proxy, 1);
    // Built by hand and sent with send_for_text because post_json takes no time limit and gives
    // back the finished sentence, whereas here the kind is checked as well.
    HttpRequest request{
        "POST", "/v1/login", {{"Content-Type", "application/json"}}, "{}", std::chrono::milliseconds(c.timeout_ms)};
    testing::internal::CaptureStderr();
    auto sent = send_for_text(request);
    const std::string told = testing::internal::GetCapturedStderr();
    // The environment is put back before the first ASSERT, which leaves the test when it fails.
    // SetUp restores the two server variables but not HTTPS_PROXY, so a proxy left behind would
    // spoil later tests.
    unsetenv("HTTPS_PROXY");
    setenv("KESTA_SERVER", server_->base().c_str(), 1);
    setenv("KESTA_SERVER_CA", server_->ca_file().c_str(), 1);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.kind);
    EXPECT_EQ(unreachable_message(sent.error()), c.sentence);
    EXPECT_NE(told.find("a request to "), std::string::npos) << told;
  }
  // The same sentence through the API calls.
  setenv("KESTA_SERVER", closed.base().c_str(), 1);
  EXPECT_EQ(post_json("/v1/login", std::nullopt, Json::object()).error(),
            "Kesta's server refused the connection. Try again in a while.");
  setenv("KESTA_SERVER", server_->base().c_str(), 1);
}

// The trusted certificates are read once per thread and kept: a request after their
// file changed trusts what the file holds now, not what it held.
TEST_F(ServerClientTest, TrustedCertificatesAreReadAgainWhenTheirFileChanges) {
  test::StandInServer other;  // a server with a CA of its own
  test::TempFolder folder;
  const std::filesystem::path trusted = folder.path() / "trusted.pem";
  // A copy, so that the test can overwrite the file without touching the one the shared server
  // hands to the other tests.
  std::filesystem::copy_file(server_->ca_file(), trusted);
  setenv("KESTA_SERVER_CA", trusted.c_str(), 1);
  // An error from send_for_text is a kind of Unreached, so ok() here tells whether the connection
  // was trusted and answered, not whether the server liked the request.
  auto reaches = [](const std::string& base) {
    setenv("KESTA_SERVER", base.c_str(), 1);
    return send_for_text(HttpRequest{"GET", "/v1/account", {}, std::nullopt, std::chrono::seconds(10)}).ok();
  };
  EXPECT_TRUE(reaches(server_->base()));
  EXPECT_TRUE(reaches(server_->base()));  // the kept store
  // The other server must fail first; otherwise its success after the change would prove nothing.
  EXPECT_FALSE(reaches(other.base()));

  // The path stays the same and just the content changes, so KESTA_SERVER_CA alone cannot tell the
  // client that its kept certificates are out of date.
  std::filesystem::copy_file(other.ca_file(), trusted, std::filesystem::copy_options::overwrite_existing);
  // The first authority has to be gone: the file's new content replaces the kept certificates and
  // is not added to them.
  EXPECT_FALSE(reaches(server_->base()));
  EXPECT_TRUE(reaches(other.base()));
  setenv("KESTA_SERVER_CA", server_->ca_file().c_str(), 1);
}

TEST_F(ServerClientTest, LoggedOutRuleForgetsTheSessionOrSaysWhyItCouldNot) {
  store_session("s-2");
  // Status 403 here and 401 further down: the code "session" decides, not the number beside it.
  server_->script({{"path", "/v1/account"}, {"method", "DELETE"}, {"status", 403}, {"body", R"({"error":"session"})"}});
  EXPECT_EQ(delete_request("/v1/account").error(), kLoggedOutSentence);
  EXPECT_FALSE(session_stored());

  // Without a session nothing is sent and nothing is forgotten.
  server_->clear_requests();
  // Removal is made to fail so that an attempt would show: the answer would then be the keyring
  // sentence, as in the next step, and not the logged-out one.
  store_->fail_remove = true;
  EXPECT_EQ(delete_request("/v1/account").error(), kLoggedOutSentence);
  EXPECT_TRUE(server_->requests().empty());

  // Now there is a session to forget, and fail_remove is still set. The server's refusal arrives
  // but the deletion fails, so the user is told about the keyring and the session stays.
  store_session("s-3");
  server_->script({{"path", "/v1/account"}, {"method", "DELETE"}, {"status", 401}, {"body", R"({"error":"session"})"}});
  EXPECT_EQ(delete_request("/v1/account").error(), kKeyringLockedSentence);
  EXPECT_TRUE(session_stored());

  // A transport failure is no refusal.
  store_->fail_remove = false;
  // The line break makes the header value unsendable. Removal works again at this point, so the
  // session still being there means that nobody tried to remove it.
  store_session("bad\nsession");
  EXPECT_EQ(delete_request("/v1/account").error(), unreachable_message(Unreached::other));
  EXPECT_TRUE(session_stored());
}

TEST_F(ServerClientTest, RequestsCarryTheirHeadersInOrderAndNothingElseOfOurs) {
  store_session("s-4");
  // post_json sends the session it is given, while the delete after it takes the stored one; both
  // are the same value here.
  ASSERT_TRUE(post_json("/v1/login", std::string("s-4"), Json{{"email", "x@y.zz"}, {"language", "de"}}).ok());
  (void)delete_request("/v1/devices/abc");
  Json log = server_->requests();
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(log.size(), 2u);
  // Keeps just the program's own header names, in the order they arrived, and leaves out those the
  // HTTP library adds. The check for "Expect" is there because libcurl can add that header to a
  // POST by itself and then wait for the server's go-ahead.
  auto ours = [](const Json& request) {
    std::vector<std::string> names;
    for (const auto& header : request["headers"]) {
      std::string name = header[0];
      if (name == "Content-Type" || name.starts_with("X-Kesta-") || name == "Authorization") names.push_back(name);
      EXPECT_NE(name, "Expect");
    }
    return names;
  };
  EXPECT_EQ(ours(log[0]), (std::vector<std::string>{"Content-Type", "X-Kesta-Session"}));
  EXPECT_EQ(log[0]["body"], R"({"email":"x@y.zz","language":"de"})");
  EXPECT_EQ(log[1]["method"], "DELETE");
  EXPECT_EQ(log[1]["path"], "/v1/devices/abc");
  EXPECT_EQ(ours(log[1]), (std::vector<std::string>{"X-Kesta-Session"}));
  // A DELETE carries no body, which is also why it has no Content-Type above.
  EXPECT_EQ(log[1]["size"], 0);
}

// Needs no server and no fixture: the variables come from a lookup function, so the real
// environment is neither read nor changed.
TEST(ProxyChoice, FirstReadableVariableInTheFixedOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    // The proxy's address first, then the list of hosts to be reached without it.
    ProxyChoice expected;
  };
  // A proxy variable wins by being readable, so the search goes on past an unknown scheme, an
  // empty value, a missing host or a port above 65535; "proxy:3128" without a scheme is accepted.
  // NO_PROXY wins by merely being set, even when empty. The chosen text is passed on unchanged,
  // down to the closing slash.
  const Case cases[] = {
      {"nothing set", {}, {"", ""}},
      {"HTTPS before HTTP", {{"HTTPS_PROXY", "http://a:1"}, {"HTTP_PROXY", "http://b:2"}}, {"http://a:1", ""}},
      {"ALL before HTTPS",
       {{"ALL_PROXY", "socks5h://c:3"}, {"HTTPS_PROXY", "http://a:1"}, {"HTTP_PROXY", "http://b:2"}},
       {"socks5h://c:3", ""}},
      {"upper before lower", {{"https_proxy", "http://l:1"}, {"HTTPS_PROXY", "http://u:1"}}, {"http://u:1", ""}},
      {"all_proxy before HTTPS_PROXY",
       {{"all_proxy", "http://l:1"}, {"HTTPS_PROXY", "http://u:1"}},
       {"http://l:1", ""}},
      {"an unreadable one is passed over",
       {{"ALL_PROXY", "ftp://x:1"}, {"HTTPS_PROXY", ""}, {"https_proxy", "http://:8"}, {"HTTP_PROXY", "proxy:3128"}},
       {"proxy:3128", ""}},
      {"a bad port is unreadable", {{"HTTPS_PROXY", "http://p:99999"}, {"http_proxy", "http://q"}}, {"http://q", ""}},
      {"NO_PROXY before no_proxy", {{"NO_PROXY", "a,b"}, {"no_proxy", "c"}}, {"", "a,b"}},
      {"no_proxy when NO_PROXY is unset", {{"no_proxy", "c"}}, {"", "c"}},
      {"an empty NO_PROXY still wins", {{"NO_PROXY", ""}, {"no_proxy", "c"}}, {"", ""}},
      {"user and IPv6", {{"HTTP_PROXY", "http://u:p@[::1]:8080/"}}, {"http://u:p@[::1]:8080/", ""}},
  };
  for (const Case& c : cases) {
    // Answers nullopt for a variable that is not set and an empty string for one set to nothing.
    // The row with the empty NO_PROXY depends on that difference.
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(choose_proxy(env), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kesta::app
