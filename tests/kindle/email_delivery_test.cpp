// Delivery from the user's own mail account, through the commands the page calls:
// saving the e-mail settings (addresses checked, a real login against Debian's aiosmtpd
// on 127.0.0.1, the password kept in the real Secret Service of tests/scripts/kindle.test)
// and mailing a library book, whose message is read back with Python's email package and
// whose EPUB is judged by epubcheck.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/kindle_mail/mail_password.h"
#include "app/kindle_mail/test_book.h"
#include "core/crypto/sha256.h"
#include "core/epub/rewrite_epub.h"
#include "core/ereader/kindle_settings.h"
#include "core/json/json_decode.h"
#include "core/store/books_reader.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/app/scoped_env.h"
#include "tests/support/mail_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;
using kesta::test::closed_port;
using kesta::test::MailServer;
using kesta::test::MailServerOptions;
using kesta::test::read_file;
using kesta::test::TempFolder;
using kesta::test::write_file;

// The sentence breaks off at the open parenthesis because the text after it depends on the server,
// so the tests compare this part with starts_with and leave the rest alone.
constexpr std::string_view kAppPassword =
    "The mail server did not accept the user name or password. Gmail, iCloud and Yahoo need an app password, not "
    "your normal one. (";

// A sound EPUB 3 for the library to hold: the test book's writer makes one that
// epubcheck passes.
std::string sound_epub(const std::string& title) {
  // The book is read into a string before the folder goes out of scope, so a caller holds the
  // bytes and depends on no file here.
  TempFolder folder;
  auto written = write_test_book(folder.path(), TestBookWords{title, "Inside the book.", "pl"});
  // Thrown, not asserted: gtest's fatal ASSERT macros need a function that returns void, and this
  // one returns the bytes.
  if (!written.ok()) throw std::runtime_error(written.error());
  return read_file(*written);
}

// The settings the page sends for a Kindle reached by e-mail through `server`.
Json mail_settings(const MailServer& server, std::uint16_t port, Json kindles = {"reader@kindle.com"}) {
  // The user name is the server's own. Passwords are kept by user name and host, without the port,
  // so tests with different users do not meet each other's password, and a test may change the
  // port and still use the one it stored.
  return Json{{"reader", "kindle"},
              {"drive", nullptr},
              {"method", "email"},
              {"mail",
               {{"kindle", std::move(kindles)},
                {"from", "Kim Lee <kim@example.com>"},
                {"host", "127.0.0.1"},
                {"port", port},
                {"username", server.options().user}}},
              {"kesta", Json::array()}};
}

class EmailDeliveryTest : public LibraryCommandsTest {
 protected:
  // A skip in SetUp keeps the test body from running, so without the keyring no password is stored
  // or asked for.
  void SetUp() override {
    if (std::getenv("KESTA_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the keyring of tests/scripts/kindle.test";
    // Working folders go to a folder of the test's own, so it can tell none is left.
    env_.set("XDG_CACHE_HOME", work_.path().string());
  }

  // Goes through the command, with its address checks and its login. An empty password asks for
  // the stored one. Tests that need settings this command would refuse write them with
  // write_kindle_settings instead.
  Answer save(const Json& settings, const std::string& password) {
    return call("save_kindle_settings", Json{{"settings", settings}, {"password", password}});
  }

  // Adds a book and one file for it. The id is part of the file's name, so two books of one format
  // do not share a file: id 7 as a PDF becomes books/00/7.pdf. The record holds that path relative
  // to the library folder, while the bytes are written under folder_.
  std::int64_t book_with_file(const std::string& title, const std::string& format, const std::string& bytes) {
    std::int64_t id = book(title, {"Writer"});
    std::string stored = "books/00/" + std::to_string(id) + "." + format;
    write_file(folder_ / stored, bytes);
    with_library([&](Library& library) {
      return kesta::test::insert_file(
          library, id, {.format = format, .path = stored, .size = static_cast<std::int64_t>(bytes.size())});
    });
    return id;
  }

  // An absent "Kesta" folder and an empty one both count as nothing left; what matters is that no
  // entry stays inside it.
  bool working_folders_left() const { return fs::exists(work_ / "Kesta") && !fs::is_empty(work_ / "Kesta"); }
  // A file that does not exist reads as empty text, so "nothing was saved" is a plain comparison
  // with "".
  std::string settings_text() const {
    return fs::exists(folder_ / "kindle.json") ? read_file(folder_ / "kindle.json") : "";
  }

  TempFolder work_;
  TempFolder out_;
  // Declared after the folders and so destroyed before them: the variable is let go while the
  // folder it names is still there.
  kesta::test::ScopedEnv env_;
};

TEST_F(EmailDeliveryTest, SettingsAreProvedByTheirAddressesAndALoginBeforeTheyAreSaved) {
  MailServer server(MailServerOptions{.user = "saver"});
  Json good = mail_settings(server, server.starttls_port());
  // Changes one field under "mail" in a copy of the good settings, so a case fails for that field
  // and for no other.
  auto with_mail = [&](const char* key, Json value) {
    Json changed = good;
    changed["mail"][key] = std::move(value);
    return changed;
  };
  struct Case {
    std::string name;
    Json settings;
    std::string password;
    std::string sentence;  // the reply's start
  };
  Json no_mail = good;
  no_mail["mail"] = nullptr;
  // The mail settings are taken out as well, so the expected reply is the one a Kindle without
  // mail settings gets; a missing reader must not lead to another answer.
  Json no_reader = good;
  no_reader.erase("reader");
  no_reader["mail"] = nullptr;
  // Most cases pass no password while none is stored, yet expect a sentence about an address, the
  // server or the user name. That fixes the order: the fields are judged before the password, and
  // the password before the login. The last two cases type a password and so get as far as the
  // server.
  const Case cases[] = {
      {"no mail settings", no_mail, "", "Enter your email settings first."},
      {"an absent reader reads as kindle", no_reader, "", "Enter your email settings first."},
      {"no Kindle", with_mail("kindle", Json::array()), "", "Enter your Kindle's email address."},
      {"a Kindle that is no address, reported before the rule", with_mail("kindle", {"kindle.com", "x@y.com"}), "",
       "\"kindle.com\" is not an email address."},
      {"a Kindle address with a line break", with_mail("kindle", {"a@kindle.com\r\nRCPT TO:<b@example.com>"}), "",
       "\"a@kindle.com\r\nRCPT TO:<b@example.com>\" is not an email address."},
      {"the first of two bad Kindles", with_mail("kindle", {"a@gmail.com", "b@gmail.com"}), "",
       "a@gmail.com is not a Kindle address. It should end in @kindle.com."},
      {"a first label that only begins like the Kindle's", with_mail("kindle", {"a@kindlex.com"}), "",
       "a@kindlex.com is not a Kindle address. It should end in @kindle.com."},
      {"a sender that is no address", with_mail("from", "Kim"), "", "\"Kim\" is not an email address."},
      {"a server of blanks", with_mail("host", "   "), "", "Enter the mail server and user name."},
      {"no user name", with_mail("username", " "), "", "Enter the mail server and user name."},
      {"no password given and none stored", good, "", "Enter the password for this mail account."},
      {"a wrong password", good, "not-the-password", std::string(kAppPassword)},
      {"a closed port", with_mail("port", closed_port()), "letter-box",
       "The mail server could not be used: Couldn't connect to server: "},
  };
  for (const Case& c : cases) {
    Answer answer = save(c.settings, c.password);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_TRUE(answer.text.starts_with(c.sentence)) << c.name << ": " << answer.text;
    // Checked after each case, so a refusal that wrote the file anyway is pinned on the case that
    // did it.
    EXPECT_EQ(settings_text(), "") << c.name;
  }
  // Two of the cases typed a password, one wrong and one for a closed port. Neither may have
  // reached the keyring, or the empty password in a later save would pick it up.
  EXPECT_EQ(read_mail_password("saver", "127.0.0.1").error(), "Enter the password for this mail account.");
  EXPECT_EQ(call("kindle_mail_password", {{"username", "saver"}, {"host", "127.0.0.1"}}).text, R"("absent")");

  // Display names and upper case pass the Kindle rule; a sub-domain passes by its ending.
  Json right = mail_settings(server, server.starttls_port(),
                             {"Kim's Kindle <KIM@KINDLE.COM>", "lee@kindle.co.uk", "zoe@eu.free.kindle.com"});
  Answer saved = save(right, "letter-box");
  ASSERT_TRUE(saved.ok) << saved;
  EXPECT_EQ(saved.text, "null");
  EXPECT_EQ(read_mail_password("saver", "127.0.0.1").value(), "letter-box");
  // Compared as parsed JSON, so spacing and key order do not matter, but the addresses must be
  // stored as typed, display name and upper case included.
  EXPECT_EQ(Json::parse(settings_text()), right);
  // The settings' look at it: kept for this account, only for this account.
  EXPECT_EQ(call("kindle_mail_password", {{"username", "saver"}, {"host", "127.0.0.1"}}).text, R"("kept")");
  // The same user at another host is another account. A question without a host is an error, not
  // "absent".
  EXPECT_EQ(call("kindle_mail_password", {{"username", "saver"}, {"host", "127.0.0.2"}}).text, R"("absent")");
  EXPECT_FALSE(call("kindle_mail_password", {{"username", "saver"}}).ok);

  // The stored password serves when none is typed.
  Json stored_settings = mail_settings(server, server.starttls_port(), {"other@kindle.com"});
  // These settings name another Kindle than the ones saved before, so the comparison of the file
  // shows that this save wrote it.
  Answer stored = save(stored_settings, "");
  ASSERT_TRUE(stored.ok) << stored;
  EXPECT_EQ(Json::parse(settings_text()), stored_settings);

  // A refused login changes neither the file nor the stored password.
  Answer refused = save(good, "wrong");
  EXPECT_TRUE(refused.text.starts_with(kAppPassword)) << refused.text;
  // The refused settings name a different Kindle from the stored ones, so a write before the login
  // would show here.
  EXPECT_EQ(Json::parse(settings_text()), stored_settings);
  EXPECT_EQ(read_mail_password("saver", "127.0.0.1").value(), "letter-box");
}

TEST_F(EmailDeliveryTest, ServersThatCannotProveTheLoginAreRefused) {
  // This server offers no login at all. Accepting it would store a password that nobody has
  // checked, so the save must fail although the connection works.
  MailServer no_auth(MailServerOptions{.user = "no-auth", .no_auth = true});
  Answer answer = save(mail_settings(no_auth, no_auth.starttls_port()), "letter-box");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            "The mail server could not be used: the mail server did not ask for a login, so the password could not be "
            "checked");

  // Without STARTTLS the save must fail too. Just the common start of the sentence is compared, as
  // the reason after it is not fixed here.
  MailServer plain(MailServerOptions{.user = "plain", .no_starttls = true});
  answer = save(mail_settings(plain, plain.starttls_port()), "letter-box");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("The mail server could not be used: ")) << answer.text;
  // Covers both servers: no settings file was written, and below, neither user has a password in
  // the keyring.
  EXPECT_EQ(settings_text(), "");
  EXPECT_FALSE(read_mail_password("no-auth", "127.0.0.1").ok());
  EXPECT_FALSE(read_mail_password("plain", "127.0.0.1").ok());
}

TEST_F(EmailDeliveryTest, BooksAreMailedAsTheirKindleCopies) {
  MailServer server(MailServerOptions{.user = "sender"});
  // This save leaves behind the settings and the password that the email_to_kindle calls use, so
  // the test stops here if it fails. The second Kindle has a display name, which must not reach
  // the envelope.
  ASSERT_TRUE(save(mail_settings(server, server.starttls_port(), {"reader@kindle.com", "Second <second@kindle.com>"}),
                   "letter-box")
                  .ok);

  // The PDF and the text travel as they are and are compared by hash at the end; the EPUB is
  // rewritten on its way, so it needs a comparison of its own.
  std::string pdf = "%PDF-1.4\n% a very small document\n";
  std::string txt = "Plain words, zażółć gęślą jaźń.\n";
  std::int64_t epub_id = book_with_file("Zażółć: gęślą jaźń", "epub", sound_epub("Inside"));
  std::int64_t pdf_id = book_with_file("My Book", "pdf", pdf);
  // The dot in this title must not be taken for the start of an extension: the file is sent as
  // "Notes.v2.txt", with ".v2" kept.
  std::int64_t txt_id = book_with_file("Notes.v2", "txt", txt);
  // Mailed one after another, so messages 0, 1 and 2 below are the EPUB, the PDF and the text.
  for (std::int64_t id : {epub_id, pdf_id, txt_id}) {
    Answer answer = call("email_to_kindle", Json{{"id", id}});
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.text, "null");
    EXPECT_FALSE(working_folders_left());
  }

  std::vector<Json> messages = server.messages(out_.path());
  // Three books to two Kindles make three messages, not six: both Kindles are recipients of the
  // same message.
  ASSERT_EQ(messages.size(), 3u);
  struct Expected {
    std::string subject, file_name, content_type;
  };
  // The subject is the file name without its extension, so the colon in the first title has become
  // a hyphen in both.
  const Expected expected[] = {
      {"Zażółć- gęślą jaźń", "Zażółć- gęślą jaźń.epub", "application/epub+zip"},
      {"My Book", "My Book.pdf", "application/pdf"},
      {"Notes.v2", "Notes.v2.txt", "text/plain"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& report = messages[i];
    SCOPED_TRACE(expected[i].file_name);
    // The envelope takes the bare address, while the From header further down keeps the display
    // name.
    EXPECT_EQ(report["mail_from"], "kim@example.com");
    EXPECT_EQ(report["rcpt_tos"], Json::parse(R"(["reader@kindle.com","second@kindle.com"])"));
    EXPECT_EQ(report["from"], "Kim Lee <kim@example.com>");
    EXPECT_EQ(report["to"], Json::parse(R"(["reader@kindle.com","second@kindle.com"])"));
    EXPECT_EQ(report["subject"], expected[i].subject);
    EXPECT_EQ(report["defects"], Json::array());
    // Fatal, because the attachment is reached by index: part 0 is the short text, part 1 the
    // book.
    ASSERT_EQ(report["parts"].size(), 2u);
    EXPECT_EQ(report["parts"][0]["text"], "Sent from Kesta.");
    const Json& file = report["parts"][1];
    EXPECT_EQ(file["filename"], expected[i].file_name);
    EXPECT_EQ(file["content_type"], expected[i].content_type);
    if (expected[i].content_type == "text/plain") {
      EXPECT_EQ(file["charset"], "utf-8");
    }
  }
  // Equal hashes show that the mail encoding changed nothing, not even the line end of the text
  // file.
  EXPECT_EQ(messages[1]["parts"][1]["sha256"], sha256_hex(pdf));
  EXPECT_EQ(messages[2]["parts"][1]["sha256"], sha256_hex(txt));

  // The EPUB that arrived is the library's Kindle copy (library title inside), and
  // epubcheck finds nothing wrong with it.
  fs::path arrived = messages[0]["parts"][1]["path"].get<std::string>();
  fs::path copy = out_ / "copy.epub";
  auto record = with_library([&](Library& library) { return book_by_id(library, epub_id); });
  // Two layers: the lookup may fail, or succeed and find no such book. Both must be ruled out
  // before the record is used.
  ASSERT_TRUE(record.ok() && record->has_value());
  ASSERT_TRUE(epub::rewrite_epub(**record, (*record)->files.front(), copy).ok());
  // The same record and file are rewritten a second time and compared byte for byte, so this also
  // needs the rewrite to give the same output each time.
  EXPECT_EQ(read_file(arrived), read_file(copy));
  kesta::test::ToolRun checked =
      kesta::test::run_tool("java -jar /usr/share/java/epubcheck.jar " + kesta::test::quoted(arrived));
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(EmailDeliveryTest, RefusalsNameTheBookAndSendNothing) {
  MailServer server(MailServerOptions{.user = "refusals"});
  Json settings = mail_settings(server, server.starttls_port());
  ASSERT_TRUE(save(settings, "letter-box").ok);

  // 50 MB exactly gets past the size check (the server then cannot be reached), one byte
  // more is refused before any connection.
  std::int64_t big = book_with_file("Big", "txt", std::string(52'428'801, 'x'));
  // 50 MB is counted as 50 x 1,048,576 = 52,428,800 bytes, so this file of 52,428,801 is over by
  // one.
  Answer answer = call("email_to_kindle", Json{{"id", big}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "\"Big\": is larger than 50 MB, Amazon's limit for email.");
  settings["mail"]["port"] = closed_port();
  // Written directly, since the save command would try the closed port and refuse it. The password
  // from the save above still applies, because the port is not part of its key.
  ASSERT_TRUE(write_kindle_settings(folder_.path(), decode_json_value<KindleSettings>(settings).value()).ok());
  std::int64_t limit = book_with_file("Limit", "txt", std::string(52'428'800, 'x'));
  answer = call("email_to_kindle", Json{{"id", limit}});
  // A connection error is the proof wanted here: the book got past the size check and as far as
  // the server.
  EXPECT_TRUE(answer.text.starts_with("\"Limit\": The mail server could not be used: Couldn't connect")) << answer.text;
  EXPECT_FALSE(working_folders_left());

  // A bad second Kindle stops the message before anything is sent.
  settings["mail"]["port"] = server.starttls_port();
  // The port works again, so the second address is the one obstacle. If the first Kindle were
  // served before the second was checked, a message would show up in the count at the end.
  settings["mail"]["kindle"] = {"reader@kindle.com", "second@kindle.com\nBcc: x@example.com"};
  ASSERT_TRUE(write_kindle_settings(folder_.path(), decode_json_value<KindleSettings>(settings).value()).ok());
  std::int64_t small = book_with_file("Small", "pdf", "%PDF-1.4\n");
  answer = call("email_to_kindle", Json{{"id", small}});
  EXPECT_EQ(answer.text, "\"Small\": \"second@kindle.com\nBcc: x@example.com\" is not an email address.");

  // A wrong stored password; a book with nothing to send; no settings; e-mail without mail.
  settings["mail"]["kindle"] = {"reader@kindle.com"};
  ASSERT_TRUE(write_kindle_settings(folder_.path(), decode_json_value<KindleSettings>(settings).value()).ok());
  // Replaces the good password without a login, as when the account's password was changed
  // elsewhere after the settings were saved.
  ASSERT_TRUE(store_mail_password("refusals", "127.0.0.1", "stale").ok());
  answer = call("email_to_kindle", Json{{"id", small}});
  EXPECT_TRUE(answer.text.starts_with("\"Small\": " + std::string(kAppPassword))) << answer.text;
  std::int64_t azw = book_with_file("Only AZW3", "azw3", "not sendable");
  answer = call("email_to_kindle", Json{{"id", azw}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("\"Only AZW3\" ")) << answer.text;
  // With no book there is no title to put in front, so the sentence gives the id.
  EXPECT_EQ(call("email_to_kindle", Json{{"id", 999}}).text, "book 999 not found");
  // Counts over the whole test: none of the refusals above, nor the login made by the save, left a
  // message on the server.
  EXPECT_TRUE(server.messages(out_.path()).empty());
  EXPECT_FALSE(working_folders_left());

  fs::remove(folder_ / "kindle.json");
  EXPECT_EQ(call("email_to_kindle", Json{{"id", small}}).text, "Set up email under Kindle settings first.");
  // A settings file without mail gets the same sentence as no settings file at all.
  settings["mail"] = nullptr;
  ASSERT_TRUE(write_kindle_settings(folder_.path(), decode_json_value<KindleSettings>(settings).value()).ok());
  EXPECT_EQ(call("email_to_kindle", Json{{"id", small}}).text, "Set up email under Kindle settings first.");
}

}  // namespace
}  // namespace kesta::app::test
