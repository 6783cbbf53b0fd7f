// Delivery through Kesta's service, against the stand-in server and the real Secret
// Service of tests/scripts/kindle.test: the test book as the page asks for it (its six
// entries judged by Python's zipfile and by epubcheck), the service's sender address,
// and the refusals a user can meet, each before or after the book travels.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/account/credentials.h"
#include "app/account/delivery.h"
#include "core/ereader/kindle_settings.h"
#include "app/kindle_mail/test_book.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/stand_in_suite.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;

class KindleDeliveryTest : public kesta::test::StandInSuite<LibraryCommandsTest> {
 protected:
  void SetUp() override {
    StandInSuite::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the lines
    // below would still run and touch the environment and the keyring.
    if (IsSkipped()) return;
    // Working folders go to a cache and a temporary folder of the test's own, so it can
    // tell that none is left behind.
    setenv("TMPDIR", temp_.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
    // A session that another test left in the keyring would add an X-Kesta-Session header and
    // upset the header counts below.
    ASSERT_TRUE(forget_session().ok());
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    // A variable that was not set before is removed again, not set to empty text, so later tests
    // find the environment as it was.
    if (cache_home_) {
      setenv("XDG_CACHE_HOME", cache_home_->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }

  std::vector<Json> sends() const {
    std::vector<Json> found;
    for (const Json& request : server_->requests()) {
      // The whole path is compared: "/v1/sender", which the sender's address is asked from, begins
      // with the same text and must not be counted as a delivery.
      if (request["path"] == "/v1/send") found.push_back(request);
    }
    return found;
  }

  // Keeps the order in which the headers were sent and drops the ones the HTTP library adds, so
  // tests can use positions: 0 Authorization, 1 Content-Type, 2 X-Kesta-To, 3 X-Kesta-Name, and at
  // 4 X-Kesta-Test or X-Kesta-Session if one was sent. The names are compared with their exact
  // case.
  static std::vector<std::pair<std::string, std::string>> our_headers(const Json& request) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& header : request["headers"]) {
      std::string name = header[0];
      if (name == "Content-Type" || name.starts_with("X-Kesta-") || name == "Authorization")
        found.emplace_back(name, header[1]);
    }
    return found;
  }

  bool working_folders_left() const {
    // The temporary folder must be quite empty, so a test that puts files of its own there has to
    // ask before it does, or remove them first. The cache may keep its "Kesta" folder as long as
    // nothing is in it.
    return !fs::is_empty(temp_.path()) || (fs::exists(cache_ / "Kesta") && !fs::is_empty(cache_ / "Kesta"));
  }

  kesta::test::TempFolder temp_;
  kesta::test::TempFolder cache_;
  // Read when the fixture is constructed, before SetUp changes the variable, and copied into a
  // string because the pointer from getenv may not outlive a setenv.
  std::optional<std::string> cache_home_ =
      std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME")) : std::nullopt;
};

// The text holds a line break, "&" and angle brackets, so the chapter shows whether it was
// escaped.
Json test_book_args(Json kindles, std::string title) {
  return Json{{"kindles", std::move(kindles)},
              {"title", std::move(title)},
              {"text", "It works. Books you send from Kesta will arrive here.\nSecond line & <more>"},
              {"language", "pl"}};
}

TEST_F(KindleDeliveryTest, TheTestBookTravelsAsATestAndIsAGoodEpub) {
  // A control character in the title would make the XML broken: it is left out of the
  // documents (not of the file name, which only loses slashes, colons and backslashes).
  std::string title = "Tom & Jerry: a/b\\c \x01\"q\" 'a' <x>";
  // The second address has a capital in its domain: it must pass the Kindle rule and travel as
  // typed.
  Answer answer = call("send_test_book", test_book_args({"reader@kindle.com", "second@Kindle.com"}, title));
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(working_folders_left());

  auto requests = sends();
  ASSERT_EQ(requests.size(), 1u);
  std::string token = delivery_token().value();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The whole list is compared, so an extra header such as a session would fail too. The name is
  // changed in two steps: "Jerry: a/b\c" first becomes "Jerry- a-b-c", then its bytes are escaped
  // to "Jerry%2D%20a%2Db%2Dc". The control character stays in the name, as %01.
  EXPECT_EQ(our_headers(requests[0]),
            (Headers{{"Authorization", "Bearer " + token},
                     {"Content-Type", "application/octet-stream"},
                     {"X-Kesta-To", "reader@kindle.com,second@Kindle.com"},
                     {"X-Kesta-Name", "Tom%20%26%20Jerry%2D%20a%2Db%2Dc%20%01%22q%22%20%27a%27%20%3Cx%3E%2Eepub"},
                     {"X-Kesta-Test", "yes"}}));

  Json deliveries = server_->control("GET", "/_control/deliveries");
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0]["test"], 1);
  fs::path book = deliveries[0]["file"].get<std::string>();
  // From here on the temporary folder holds this copy, so working_folders_left had to be asked
  // earlier.
  fs::path copy = temp_.path() / "test-book.epub";
  fs::copy_file(book, copy);

  // The six entries, in order, as Python's zipfile reads them.
  kesta::test::ToolRun listed = kesta::test::run_tool(
      "/usr/bin/python3 -c 'import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1]); print(z.testzip()); print(json.dumps([[i.filename,i.compress_type,"
      "list(i.date_time),i.external_attr>>16,i.is_dir()] for i in z.infolist()]))\n"
      "print(json.dumps(z.read(\"OPS/book.opf\").decode())); print(json.dumps(z.read(\"OPS/text.xhtml\").decode()))"
      "' " +
      kesta::test::quoted(copy));
  // The script prints four lines: the result of testzip, the entry list, and two documents. The
  // documents are printed as JSON strings, which turns their line breaks into escapes, so one
  // getline takes in a whole document.
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::istringstream lines(listed.output);
  std::string bad, entries, opf, text;
  std::getline(lines, bad);
  std::getline(lines, entries);
  std::getline(lines, opf);
  std::getline(lines, text);
  // testzip gives None when no entry fails its checksum; otherwise it gives the name of the first
  // bad one.
  EXPECT_EQ(bad, "None");
  // The numbers after a name are the compression method, 0 for stored and 8 for deflated, then the
  // time stamp, then the Unix mode: 33188 is octal 100644, a regular file its owner may write and
  // others may read. An EPUB needs "mimetype" first and stored, so both the order and the 0
  // matter.
  EXPECT_EQ(Json::parse(entries), Json::parse(R"([
    ["mimetype", 0, [1980,1,1,0,0,0], 33188, false],
    ["META-INF/container.xml", 8, [1980,1,1,0,0,0], 33188, false],
    ["OPS/book.opf", 8, [1980,1,1,0,0,0], 33188, false],
    ["OPS/nav.xhtml", 8, [1980,1,1,0,0,0], 33188, false],
    ["OPS/text.xhtml", 8, [1980,1,1,0,0,0], 33188, false],
    ["OPS/cover.jpg", 8, [1980,1,1,0,0,0], 33188, false]])"));
  std::string package = Json::parse(opf);
  // The title inside the book keeps the colon, slash and backslash that the file name lost, and
  // where the control character stood there is nothing between the space and the quote.
  EXPECT_NE(package.find("<dc:title>Tom &amp; Jerry: a/b\\c &quot;q&quot; &apos;a&apos; &lt;x&gt;</dc:title>"),
            std::string::npos)
      << package;
  EXPECT_NE(package.find("<dc:language>pl</dc:language>"), std::string::npos);
  std::string chapter = Json::parse(text);
  // The line break stays inside one paragraph; it does not start a second one.
  EXPECT_NE(
      chapter.find("<p>It works. Books you send from Kesta will arrive here.\nSecond line &amp; &lt;more&gt;</p>"),
      std::string::npos)
      << chapter;

  kesta::test::ToolRun checked =
      kesta::test::run_tool("java -jar /usr/share/java/epubcheck.jar " + kesta::test::quoted(copy));
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(KindleDeliveryTest, TwoTestBooksDifferOnlyInTheirIdentifier) {
  ASSERT_TRUE(call("send_test_book", test_book_args({"a@kindle.com"}, "Same")).ok);
  ASSERT_TRUE(call("send_test_book", test_book_args({"a@kindle.com"}, "Same")).ok);
  Json deliveries = server_->control("GET", "/_control/deliveries");
  // The two newest deliveries are compared, counted from the end, so earlier ones would not
  // disturb the test.
  ASSERT_GE(deliveries.size(), 2u);
  // Python's zipfile compares them entry by entry: names, methods, time stamps and
  // contents are the same once the identifier is set aside, and the identifiers differ.
  kesta::test::ToolRun compared = kesta::test::run_tool(
      "/usr/bin/python3 -c 'import re,sys,zipfile\n"
      "def read(p):\n"
      "  z=zipfile.ZipFile(p); ids=set()\n"
      "  def body(i):\n"
      "    b=z.read(i)\n"
      "    ids.update(re.findall(rb\"urn:uuid:[0-9a-f-]{36}\", b))\n"
      "    return re.sub(rb\"urn:uuid:[0-9a-f-]{36}\", b\"ID\", b)\n"
      "  return [(i.filename,i.compress_type,i.date_time,body(i)) for i in z.infolist()], ids\n"
      "a,ia=read(sys.argv[1]); b,ib=read(sys.argv[2])\n"
      "print(\"same\" if a==b else \"differ\", len(ia), len(ib), \"new id\" if ia!=ib else \"same id\")' " +
      kesta::test::quoted(deliveries[deliveries.size() - 2]["file"].get<std::string>()) + " " +
      kesta::test::quoted(deliveries[deliveries.size() - 1]["file"].get<std::string>()));
  // "1 1" means that a book uses a single identifier wherever one appears in it: the script
  // gathers them in a set over all entries, so two places that disagreed would make it 2.
  EXPECT_EQ(compared.output, "same 1 1 new id\n");
}

TEST_F(KindleDeliveryTest, AddressesAreCheckedBeforeAnythingIsBuiltOrSent) {
  struct Case {
    Json kindles;
    std::string sentence;
  };
  // Too few, too many, and one wrong address behind a good one. The last shows that the check goes
  // on past the first address.
  const Case cases[] = {
      {Json::array(), "Enter your Kindle's email address."},
      {{"a@kindle.com", "b@kindle.com", "c@kindle.com", "d@kindle.com"}, "Kesta can send to three Kindles at most."},
      {{"a@kindle.com", "b@gmail.com"}, "b@gmail.com is not a Kindle address. It should end in @kindle.com."},
  };
  for (const Case& c : cases) {
    Answer answer = call("send_test_book", test_book_args(c.kindles, "Kesta test"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.sentence);
  }
  // Asked once after the loop, which covers all three cases: a request from any of them would
  // still be in the server's list.
  EXPECT_TRUE(sends().empty());
  EXPECT_FALSE(working_folders_left());
}

TEST_F(KindleDeliveryTest, RefusalsBecomeSentencesAndLeaveNoWorkingFolder) {
  struct Case {
    Json script;
    std::string sentence;
  };
  // The first two replies carry an error code that has its own sentence. The third has a body that
  // cannot be read, so its status is all there is to report. The fourth shows that a 200 alone is
  // no success: the answer must be readable as well.
  const Case cases[] = {
      {{{"path", "/v1/send"}, {"status", 429}, {"body", R"({"error":"daily_limit"})"}},
       "That is the most for one day. Try again tomorrow."},
      {{{"path", "/v1/send"}, {"status", 503}, {"body", R"({"error":"full"})"}},
       "Kesta's email has reached its limit for today. Try again tomorrow, or choose another way to send books in "
       "the Kindle settings."},
      {{{"path", "/v1/send"}, {"status", 500}, {"body", "oops"}}, "Kesta's server did not accept this (500)."},
      {{{"path", "/v1/send"}, {"status", 200}, {"body", "not json"}},
       "Kesta's server gave an answer that makes no sense. Try again later."},
  };
  for (const Case& c : cases) {
    // The reply is put in place before the call it is meant for, and the working folder must be
    // gone even though the book was built and the upload then failed.
    server_->script(c.script);
    Answer answer = call("send_test_book", test_book_args({"a@kindle.com"}, "Kesta test"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.sentence);
    EXPECT_FALSE(working_folders_left());
  }
}

TEST_F(KindleDeliveryTest, SendingCarriesTheSessionAndALoggedOutReplyForgetsIt) {
  Json device = server_->control("POST", "/_control/device", {{"email", "kim@example.com"}, {"name", "other"}});
  // send_by_server takes no session as an argument; it finds the one kept here in the keyring.
  ASSERT_TRUE(store_session(device["session"].get<std::string>()).ok());
  fs::path book = temp_.path() / "book.pdf";
  std::ofstream(book) << "%PDF-1.4 not much";
  // The last argument is the test mark. With false no X-Kesta-Test is sent, so the fifth header
  // below is the session.
  ASSERT_TRUE(send_by_server({"kim@kindle.com"}, book, false).ok());
  auto requests = sends();
  ASSERT_EQ(requests.size(), 1u);
  auto headers = our_headers(requests[0]);
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[3], (std::pair<std::string, std::string>{"X-Kesta-Name", "book%2Epdf"}));
  EXPECT_EQ(headers[4], (std::pair<std::string, std::string>{"X-Kesta-Session", device["session"]}));
  // The service reads a missing X-Kesta-Test header as 0, an ordinary delivery.
  EXPECT_EQ(server_->control("GET", "/_control/deliveries").back()["test"], 0);

  server_->script({{"path", "/v1/send"}, {"status", 401}, {"body", R"({"error":"session"})"}});
  auto refused = send_by_server({"kim@kindle.com"}, book, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "You have been logged out. Log in again in the settings.");
  // The reading itself succeeds and finds nothing: the refused session was removed, so the next
  // call does not send it again.
  EXPECT_EQ(stored_session().value(), std::nullopt);
}

TEST_F(KindleDeliveryTest, TheFileNameTravelsWithEveryByteButLettersAndDigitsEscaped) {
  struct Case {
    std::string name;
    std::string header;
  };
  // Escaping goes by bytes, not characters: a letter stored as C5 82 becomes %C5%82. Hyphen,
  // underscore, tilde and dot are escaped too, although a URL could carry them plainly, and a
  // space becomes %20, not a plus sign.
  const Case cases[] = {
      {"Emma.epub", "Emma%2Eepub"},
      {"a-b_c~d.pdf", "a%2Db%5Fc%7Ed%2Epdf"},
      {"Two Words 2.epub", "Two%20Words%202%2Eepub"},
      {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.epub", "Za%C5%BC%C3%B3%C5%82%C4%87%2Eepub"},
      {"100% (new)!.mobi", "100%25%20%28new%29%21%2Emobi"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    // Empties the request list so that this case finds its own request alone. The deliveries are
    // not emptied, which is why the newest one is taken below.
    server_->clear_requests();
    // The name sent is that of the file on disk, so each case creates a file under the name it
    // tests.
    fs::path book = temp_.path() / c.name;
    std::ofstream(book) << "book bytes";
    auto sent = send_by_server({"kim@kindle.com"}, book, false);
    ASSERT_TRUE(sent.ok()) << c.name << ": " << sent.error();
    auto requests = sends();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    auto headers = our_headers(requests[0]);
    // Neither a session nor a test mark, hence four headers, with the name last.
    ASSERT_EQ(headers.size(), 4u) << c.name;
    EXPECT_EQ(headers[3], (std::pair<std::string, std::string>{"X-Kesta-Name", c.header})) << c.name;
    // The service reads the name back as it was on disk.
    EXPECT_EQ(server_->control("GET", "/_control/deliveries").back()["name"], c.name);
    fs::remove(book);
  }
}

TEST_F(KindleDeliveryTest, ABookOverTheLimitIsRefusedBeforeItTravels) {
  fs::path book = temp_.path() / "large.epub";
  {
    std::ofstream out(book, std::ios::binary);
    // Moving to the limit and writing a single byte makes a file one byte too large without
    // writing all the bytes before it.
    out.seekp(static_cast<std::streamoff>(kServiceDeliveryLimit));
    out.put('x');
  }
  ASSERT_EQ(fs::file_size(book), kServiceDeliveryLimit + 1);
  auto refused = send_by_server({"kim@kindle.com"}, book, false);
  ASSERT_FALSE(refused.ok());
  // The sentence has no subject, so that a caller can put the book's title in front of it.
  EXPECT_EQ(refused.error(), "is larger than 28 MB, the most Kesta can deliver. Amazon's app takes larger books.");
  EXPECT_TRUE(sends().empty());
  // The same file cut to the limit itself must pass: the limit is the largest size allowed, not
  // the first one refused.
  fs::resize_file(book, kServiceDeliveryLimit);
  EXPECT_TRUE(send_by_server({"kim@kindle.com"}, book, false).ok());
}

TEST_F(KindleDeliveryTest, ALibraryBookGoesThroughTheServiceWhenThatIsTheMethod) {
  std::int64_t id = book("Emma", {"Jane Austen"});
  // The library's file: a sound EPUB, as the test book's writer makes one.
  fs::create_directories(folder_ / "books/00");
  auto written = write_test_book(folder_ / "books/00", TestBookWords{"Inside", "The text.", "en"});
  ASSERT_TRUE(written.ok());
  // The writer chooses its own file name, so the file is moved to the path that the library record
  // below gives.
  fs::rename(*written, folder_ / "books/00/emma.epub");
  with_library([&](Library& library) {
    return kesta::test::insert_file(library, id, {.format = "epub", .path = "books/00/emma.epub", .size = 1});
  });
  // Mail settings present but the method is Kesta's service: the mail settings are ignored.
  KindleSettings settings;
  settings.reader = ReaderKind::kindle;
  settings.method = DeliveryMethod::kesta;
  // A complete set of mail settings with a different Kindle in it: if the mail path were taken, or
  // its address used, the recipient checked below would be wrong or no request would arrive.
  settings.mail = MailSettings{{"other@kindle.com"}, "kim@example.com", "127.0.0.1", 1, "kim"};
  settings.kesta = {"reader@kindle.com"};
  ASSERT_TRUE(write_kindle_settings(folder_.path(), settings).ok());

  Answer answer = call("email_to_kindle", Json{{"id", id}});
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(working_folders_left());
  auto requests = sends();
  ASSERT_EQ(requests.size(), 1u);
  auto headers = our_headers(requests[0]);
  ASSERT_EQ(headers.size(), 4u);  // no X-Kesta-Test
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"X-Kesta-To", "reader@kindle.com"}));
  // The name comes from the library's title, "Emma", not from "Inside", the title the stored file
  // was made with.
  EXPECT_EQ(headers[3], (std::pair<std::string, std::string>{"X-Kesta-Name", "Emma%2Eepub"}));
  Json deliveries = server_->control("GET", "/_control/deliveries");
  EXPECT_EQ(deliveries.back()["test"], 0);
  fs::path copy = temp_.path() / "delivered.epub";
  fs::copy_file(deliveries.back()["file"].get<std::string>(), copy);
  kesta::test::ToolRun checked =
      kesta::test::run_tool("java -jar /usr/share/java/epubcheck.jar " + kesta::test::quoted(copy));
  EXPECT_EQ(checked.status, 0) << checked.output;
  // Removed because the last check of this test wants the temporary folder empty.
  fs::remove(copy);

  // With no Kindle listed for the service the sending must stop. The mail settings still name one,
  // and it must not be used in its place.
  settings.kesta.clear();
  ASSERT_TRUE(write_kindle_settings(folder_.path(), settings).ok());
  answer = call("email_to_kindle", Json{{"id", id}});
  EXPECT_EQ(answer.text, "\"Emma\": Enter your Kindle's email address.");
  // Still the one request from the first sending; the refused one added none.
  EXPECT_EQ(sends().size(), 1u);
  EXPECT_FALSE(working_folders_left());
}

TEST_F(KindleDeliveryTest, TheSenderAddressComesFromTheService) {
  // No token yet: the settings' own look makes none and asks the service nothing.
  ASSERT_TRUE(credential_store()->remove(kDeliveryService, kDeliveryUser).ok());
  // Without the "ask" argument the command just looks. Having no token is then a normal answer, a
  // null sender, not an error.
  Answer quiet = call("kindle_delivery");
  ASSERT_TRUE(quiet.ok) << quiet;
  EXPECT_EQ(quiet.text, R"({"sender":null})");
  // The read succeeds and gives an empty optional, so the look stored no token. The next line
  // takes the full request list, not sends(), to show that the service was not contacted in any
  // way.
  EXPECT_FALSE(credential_store()->read(kDeliveryService, kDeliveryUser).value());
  EXPECT_TRUE(server_->requests().empty()) << server_->requests().dump();

  // The user's step: the token is made and the service answers its address.
  Answer answer = call("kindle_delivery", {{"ask", true}});
  // Here the command may create what is missing: a token is made and kept, and the service is
  // asked for the address that belongs to it.
  ASSERT_TRUE(answer.ok) << answer;
  std::string sender = answer.json()["sender"];
  EXPECT_TRUE(sender.starts_with("books-") && sender.ends_with("@kesta.invalid")) << sender;
  // Kept in an open keyring, the token is read quietly from then on: the same address.
  auto token = credential_store()->read_quietly(kDeliveryService, kDeliveryUser);
  ASSERT_TRUE(token.ok()) << token.error().description;
  EXPECT_EQ(token.value().state, platform::QuietRead::State::found);
  // The quiet read and delivery_token must give the same secret; a second token would bring a
  // different sender address.
  EXPECT_EQ(token.value().secret, delivery_token().value());
  Answer again = call("kindle_delivery", {{"ask", false}});
  ASSERT_TRUE(again.ok) << again;
  EXPECT_EQ(again.json()["sender"], sender);

  // Once a token exists the service is asked with or without "ask", so a reply that has no sender
  // in it is an error both ways. The reply is scripted anew for each call.
  for (bool ask : {false, true}) {
    server_->script({{"path", "/v1/sender"}, {"status", 200}, {"body", R"({"other":1})"}});
    answer = call("kindle_delivery", {{"ask", ask}});
    EXPECT_FALSE(answer.ok) << ask;
    EXPECT_EQ(answer.text, "Kesta's server gave an answer that makes no sense. Try again later.");
  }
  // A text in place of true or false is refused, not taken as a yes.
  EXPECT_EQ(call("kindle_delivery", {{"ask", "yes"}}).ok, false);
}

}  // namespace
}  // namespace kesta::app::test
