// The mail client against a real mail server (Debian's aiosmtpd on 127.0.0.1, started
// by the test with a certificate made on the spot): logging in over STARTTLS and over
// TLS from the first byte, the refusals a user meets, and the sentences they get.
#include <gtest/gtest.h>

#include <string>

#include "app/kindle_mail/smtp_client.h"
#include "tests/support/mail_server.h"
#include "tests/support/temp_folder.h"

namespace kesta::app {
namespace {

using test::closed_port;
using test::MailServer;
using test::MailServerOptions;

// Runs smtp_login_test and smtp_send against a mail server started inside the test and compares
// the sentence smtp_error_message makes of each failure. The helpers starttls and implicit build
// the connection data from a running MailServer, so the server must be started first and stay
// alive during the call. MailServerOptions makes a server withhold a feature or give a chosen
// reply. This constant is the start of the password sentence: it ends in an open parenthesis, and
// the reason and the closing one follow it.
constexpr std::string_view kAppPassword =
    "The mail server did not accept the user name or password. Gmail, iCloud and Yahoo need an app password, not "
    "your normal one. (";

// Takes the port, user and password from the server, so the login is right unless a test changes a
// field afterwards. The last field is implicit_tls; it must agree with the port chosen here.
SmtpServer starttls(const MailServer& server, std::string host = "127.0.0.1") {
  return SmtpServer{std::move(host), server.starttls_port(), server.options().user, server.options().password, false};
}

SmtpServer implicit(const MailServer& server, std::string host = "127.0.0.1") {
  return SmtpServer{std::move(host), server.implicit_port(), server.options().user, server.options().password, true};
}

// Turns a login into one string to compare: empty when the server accepted it, otherwise the
// sentence for the user.
std::string login_sentence(const SmtpServer& server) {
  auto tested = smtp_login_test(server);
  return tested.ok() ? "" : smtp_error_message(tested.error());
}

TEST(SmtpClient, PortDecidesTheKindOfTlsAndOnlyExactLocalNamesRelaxTheChecks) {
  EXPECT_TRUE(smtp_server("h", 465, "u", "p").implicit_tls);
  // Of the ports tried, 465 alone means TLS from the first byte; the limits 0 and 65535 count as
  // ordinary ports.
  for (std::uint16_t port : {25, 587, 2525, 0, 65535}) EXPECT_FALSE(smtp_server("h", port, "u", "p").implicit_tls);
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(is_local_mail_host(host)) << host;
  // Near misses show that the text itself is compared, not what it resolves to: other capitals,
  // stray spaces, a final dot, another loopback address and the long spelling of ::1 are all
  // refused.
  for (const char* host : {"LOCALHOST", "Localhost", " localhost", "127.0.0.1 ", "localhost.", "127.0.0.2",
                           "0:0:0:0:0:0:0:1", "smtp.example.com"}) {
    EXPECT_FALSE(is_local_mail_host(host)) << host;
  }
}

TEST(SmtpClient, LoginTestOverBothKindsOfTls) {
  MailServer server;
  struct Case {
    std::string name;
    SmtpServer target;
    bool passes;
    std::string sentence_start;
  };
  SmtpServer wrong = starttls(server);
  wrong.password = "not-the-password";
  SmtpServer wrong_implicit = implicit(server);
  wrong_implicit.password = "not-the-password";
  const Case cases[] = {
      {"starttls", starttls(server), true, ""},
      {"implicit tls", implicit(server), true, ""},
      {"localhost by name", starttls(server, "localhost"), true, ""},
      {"wrong password", wrong, false, std::string(kAppPassword)},
      {"wrong password, implicit tls", wrong_implicit, false, std::string(kAppPassword)},
      // The certificate is self-signed: only the exact local names take it.
      {"capital localhost", starttls(server, "LOCALHOST"), false, "The mail server could not be used: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sentence = login_sentence(c.target);
    if (c.passes) {
      EXPECT_EQ(sentence, "");
    } else {
      // Only the start is compared, as the rest of the sentence depends on the reason given for
      // the failure.
      EXPECT_TRUE(sentence.starts_with(c.sentence_start)) << sentence;
    }
  }
  // Here the whole sentence is checked, including the server's reply inside the parentheses.
  EXPECT_EQ(login_sentence(wrong),
            std::string(kAppPassword) + "Login denied: 535 5.7.8 Authentication credentials invalid)");
}

TEST(SmtpClient, LoginTestFailsWithoutAnyLoginOffered) {
  // Without AUTH libcurl would skip the login and the test would pass with any password.
  MailServerOptions options;
  options.no_auth = true;
  MailServer server(options);
  SmtpServer target = starttls(server);
  // Any value will do: the failure must come from the missing login, not from a wrong password.
  target.password = "anything";
  EXPECT_EQ(login_sentence(target),
            "The mail server could not be used: the mail server did not ask for a login, so the password could not "
            "be checked");
}

TEST(SmtpClient, NothingGoesOutWithoutStarttls) {
  MailServerOptions options;
  options.no_starttls = true;
  MailServer server(options);
  std::string sentence = login_sentence(starttls(server));
  EXPECT_TRUE(sentence.starts_with("The mail server could not be used: ")) << sentence;
  // The login test alone would not show what happens to a message, so a real send is tried as
  // well; it must fail, and the server must hold no message afterwards.
  auto sent = smtp_send(starttls(server), "me@example.com", {"reader@kindle.com"}, "Subject: x\r\n\r\nsecret\r\n");
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(smtp_error_message(sent.error()).starts_with("The mail server could not be used: "));
  test::TempFolder out;
  EXPECT_TRUE(server.messages(out.path()).empty());
}

TEST(SmtpClient, ReplyCodesGiveTheirSentences) {
  struct Case {
    // The command to refuse, an equals sign, then the reply the server gives to it.
    std::string reply;
    bool at_login;  // the refusal comes at the login, else while sending
    std::string sentence;
  };
  // The code picks the sentence, not the step: 530 gives the password sentence at the login and
  // also at MAIL, while 550 at RCPT gives the general one. A refused login quotes the server's
  // words; a refusal while sending names just the command and the code.
  const Case cases[] = {
      {"AUTH=530 5.7.0 Authentication required", true,
       std::string(kAppPassword) + "Login denied: 530 5.7.0 Authentication required)"},
      {"AUTH=534 5.7.9 Authentication mechanism is too weak", true,
       std::string(kAppPassword) + "Login denied: 534 5.7.9 Authentication mechanism is too weak)"},
      {"AUTH=535 5.7.8 Username and Password not accepted", true,
       std::string(kAppPassword) + "Login denied: 535 5.7.8 Username and Password not accepted)"},
      {"RCPT=550 5.1.1 No such mailbox", false,
       "The mail server could not be used: Failed sending data to the peer: RCPT failed: 550"},
      {"MAIL=530 5.7.0 Authentication required", false,
       std::string(kAppPassword) + "Failed sending data to the peer: MAIL failed: 530)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    MailServerOptions options;
    options.replies = {c.reply};
    // Each case starts its own server, because the replies are fixed when it is created.
    MailServer server(options);
    auto outcome =
        c.at_login ? smtp_login_test(starttls(server))
                   : smtp_send(starttls(server), "me@example.com", {"reader@kindle.com"}, "Subject: x\r\n\r\nbody\r\n");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(smtp_error_message(outcome.error()), c.sentence);
  }
}

TEST(SmtpClient, UnreachableServersNameTheNetworkError) {
  SmtpServer target{"127.0.0.1", closed_port(), "u", "p", false};
  std::string sentence = login_sentence(target);
  EXPECT_TRUE(sentence.starts_with("The mail server could not be used: Couldn't connect to server: ")) << sentence;
  // The port is taken from the target, since closed_port picks it at run time.
  EXPECT_NE(sentence.find("Failed to connect to 127.0.0.1 port " + std::to_string(target.port)), std::string::npos)
      << sentence;
  // In a URL the slash would start a path and the at sign would end a user name, so such a text
  // must be refused as a host, with a sentence of its own instead of a network error.
  SmtpServer odd{"mail.example.com/evil@other", 587, "u", "p", false};
  EXPECT_EQ(login_sentence(odd), "The mail server could not be used: the mail server's name is not a host name");
}

TEST(SmtpClient, OneMessageReachesEveryRecipient) {
  MailServer server;
  // SMTP ends a message with a line holding a single dot, so a sender doubles a dot at the start
  // of a line and the receiver removes it again. The last line here begins with a dot to exercise
  // that.
  std::string message = "From: me@example.com\r\nTo: a@kindle.com, b@kindle.com\r\nSubject: x\r\n\r\n.hidden dot\r\n";
  auto sent = smtp_send(implicit(server), "me@example.com", {"a@kindle.com", "b@kindle.com"}, message);
  ASSERT_TRUE(sent.ok()) << smtp_error_message(sent.error());
  test::TempFolder out;
  auto received = server.messages(out.path());
  // One message with two recipients, not one copy for each.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["mail_from"], "me@example.com");
  EXPECT_EQ(received[0]["rcpt_tos"], Json::parse(R"(["a@kindle.com","b@kindle.com"])"));
  EXPECT_EQ(server.raw_message(1), message);  // a line starting with a dot arrives whole
}

}  // namespace
}  // namespace kesta::app
