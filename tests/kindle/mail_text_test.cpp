// Addresses as users type them and the message that carries a book, judged by Python's
// email package: what a mail program reads must be what we meant to send.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/kindle_mail/mail_header.h"
#include "app/kindle_mail/mail_message.h"
#include "app/kindle_mail/mailbox.h"
#include "core/crypto/sha256.h"
#include "core/json/json.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::app {
namespace {

// Checks the mail text functions in two ways. Small tables compare parse_mailbox,
// mailbox_header_text, encoded_words and header_parameter with texts written out by hand. The
// larger tests build a MailMessage, write the result of render_message to a temporary folder, run
// a Python script on it and compare the JSON it prints with the values that went in. Dates and
// message ids are passed in as fixed strings, so a rendered message depends on nothing but its
// input.
struct MailboxCase {
  std::string text;
  std::optional<Mailbox> expected;
};

TEST(Mailbox, ReadsTheFormsUsersTypeAndRefusesEverythingElse) {
  // A Mailbox lists the display name first, then the address; the name is empty when the text has
  // none, and the address keeps its capitals. The case with the zero byte passes its length, 15
  // characters plus the zero, because a string built from the bare literal would stop at the zero
  // and become a valid address.
  const MailboxCase cases[] = {
      {"kim@example.com", Mailbox{"", "kim@example.com"}},
      {"  kim@example.com  ", Mailbox{"", "kim@example.com"}},
      {"Kim Lee <kim@example.com>", Mailbox{"Kim Lee", "kim@example.com"}},
      {"\"Lee, Kim\" <kim@example.com>", Mailbox{"Lee, Kim", "kim@example.com"}},
      {"\"Kim \\\"K\\\" Lee\" <kim@example.com>", Mailbox{"Kim \"K\" Lee", "kim@example.com"}},
      {"Zoë Ż. <zoe@example.com>", Mailbox{"Zoë Ż.", "zoe@example.com"}},
      {"<kim@example.com>", Mailbox{"", "kim@example.com"}},
      {"first.last+books@mail.example.co.uk", Mailbox{"", "first.last+books@mail.example.co.uk"}},
      {"KIM@KINDLE.COM", Mailbox{"", "KIM@KINDLE.COM"}},
      {"kim@[127.0.0.1]", Mailbox{"", "kim@[127.0.0.1]"}},
      // Refused: not one mailbox.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"kim", std::nullopt},
      {"@example.com", std::nullopt},
      {"kim@", std::nullopt},
      {"kim@@example.com", std::nullopt},
      {"a..b@example.com", std::nullopt},
      {".kim@example.com", std::nullopt},
      {"kim@example..com", std::nullopt},
      {"Kim <kim@example.com", std::nullopt},
      {"kim@example.com>", std::nullopt},
      {"Lee, Kim <kim@example.com>", std::nullopt},
      {"a@b.com, c@d.com", std::nullopt},
      {"kim lee@example.com", std::nullopt},
      {"zoë@example.com", std::nullopt},
      // Refused: control characters, which could add a command to the mail exchange or
      // a header to the message.
      {"kim@example.com\r\nRCPT TO:<other@example.com>", std::nullopt},
      {"kim@example.com\n", std::nullopt},
      {"Kim\r\nBcc: other@example.com <kim@example.com>", std::nullopt},
      {"kim\t@example.com", std::nullopt},
      {std::string("kim@example.com\0", 16), std::nullopt},
      {"kim@example.com\x7f", std::nullopt},
      {"\"Kim\x01\" <kim@example.com>", std::nullopt},
      {"\xff <kim@example.com>", std::nullopt},
  };
  for (const MailboxCase& c : cases) {
    EXPECT_EQ(parse_mailbox(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Mailbox, HeaderTextQuotesOrEncodesTheNameAsNeeded) {
  EXPECT_EQ(mailbox_header_text({"", "kim@example.com"}), "kim@example.com");
  EXPECT_EQ(mailbox_header_text({"Kim Lee", "kim@example.com"}), "Kim Lee <kim@example.com>");
  // The comma makes quotes necessary, and the quotes inside the name then each take a backslash.
  EXPECT_EQ(mailbox_header_text({"Lee, \"K\"", "kim@example.com"}), "\"Lee, \\\"K\\\"\" <kim@example.com>");
  // The name is the four bytes 5A 6F C3 AB in UTF-8, which base64 writes as Wm/Dqw==. The address
  // stays outside the encoded word.
  EXPECT_EQ(mailbox_header_text({"Zoë", "zoe@example.com"}), "=?utf-8?b?Wm/Dqw==?= <zoe@example.com>");
}

TEST(MailHeader, EncodedWordsStayShortAndKeepCharactersWhole) {
  // 30 two-byte letters: 60 bytes, more than one word holds.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "ż";
  std::string words = encoded_words(text);
  std::size_t start = 0;
  int count = 0;
  // Walks the words, which are joined by a line break and a space. The wrapper "=?utf-8?b?" and
  // "?=" takes 12 characters, so a word of 64 has room for 52 of base64, or 39 bytes; the 60 bytes
  // here therefore need two words.
  while (start < words.size()) {
    std::size_t end = words.find("\r\n ", start);
    std::string word = words.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(word.size(), 64u) << word;
    EXPECT_TRUE(word.starts_with("=?utf-8?b?") && word.ends_with("?=")) << word;
    ++count;
    // The separator is three characters long; after the last word the start moves to the end of
    // the text, which ends the loop.
    start = end == std::string::npos ? words.size() : end + 3;
  }
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(plain_header_text("My Book"));
  EXPECT_FALSE(plain_header_text("Zoë"));
  EXPECT_FALSE(plain_header_text("=?utf-8?b?QQ==?="));  // would be read as an encoded word
  // A line break in a value would end the header and start another one.
  EXPECT_FALSE(plain_header_text("a\r\nBcc: x@y.z"));
  EXPECT_EQ(header_parameter("filename", "My Book.epub"), "filename=\"My Book.epub\"");
  // The extended form writes bytes as percent codes, so ë becomes %C3%AB. The apostrophe is
  // encoded too, since apostrophes mark off the character set and the language in front of the
  // value.
  EXPECT_EQ(header_parameter("filename", "Zoë's \"Book\".epub"), "filename*=utf-8''Zo%C3%AB%27s%20%22Book%22.epub");
}

// Names that are blanks, have blanks at an end or between words, or are specials
// alone: the header quotes them, and both our own reader and Python's email package
// read back the name as it was given.
TEST(Mailbox, EveryDisplayNameReadsBackAsItWasGiven) {
  struct Case {
    std::string name;
    std::string header;  // the text before " <address>"
  };
  // In the case of a quote followed by a backslash, both characters are escaped, so a
  // two-character name gives six characters of header: two outer quotes and two pairs.
  const Case cases[] = {
      {" ", "\" \""},
      {"   ", "\"   \""},
      {" Kim", "\" Kim\""},
      {"Kim ", "\"Kim \""},
      {"Kim  Lee", "\"Kim  Lee\""},
      {".", "\".\""},
      {"<>", "\"<>\""},
      {"@", "\"@\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"Kim Lee", "Kim Lee"},
      {"Kim.Lee", "\"Kim.Lee\""},
  };
  std::vector<Mailbox> to;
  for (const Case& c : cases) {
    // The number is the count of mailboxes so far, giving kim0 up to kim10. Each address is
    // distinct, and the list keeps the order of the cases, which the comparison by index at the
    // end relies on.
    Mailbox mailbox{c.name, "kim" + std::to_string(to.size()) + "@example.com"};
    std::string header = mailbox_header_text(mailbox);
    EXPECT_EQ(header, c.header + " <" + mailbox.address + ">") << "name: [" << c.name << "]";
    EXPECT_EQ(parse_mailbox(header), mailbox) << "header: " << header;
    to.push_back(std::move(mailbox));
  }

  test::TempFolder folder;
  MailMessage message{{"", "sender@example.com"}, to, "Names", "Sent from Kesta.", {"a.txt", "text/plain", "a"}};
  std::filesystem::path eml = folder.path() / "names.eml";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it. Binary mode keeps the line ends as they were rendered.
  std::ofstream(eml, std::ios::binary) << render_message(message, "Mon, 14 Dec 2026 01:02:03 +0000",
                                                         "id-2@example.com");
  test::ToolRun read =
      test::run_tool("/usr/bin/python3 " + test::quoted(std::string(KESTA_SOURCE_DIR) + "/tests/server/read_mail.py") +
                     " " + test::quoted(eml) + " " + test::quoted(folder.path()));
  ASSERT_EQ(read.status, 0) << read.output;
  Json report = Json::parse(read.output);
  EXPECT_EQ(report["defects"], Json::array());
  // Stops the test on a wrong count, since the loop below indexes the report by case.
  ASSERT_EQ(report["to_names"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(report["to_names"][i], cases[i].name) << report["to"][i];
}

struct RenderedCase {
  // Also names the case's message file and output folder, so it must be unique and fit for a file
  // name.
  std::string name;
  std::string subject;
  std::string file_name;
  // May carry parameters after a semicolon; the test cuts them off before comparing the type.
  std::string content_type;
  std::string from_name;
};

TEST(MailMessage, PythonsEmailPackageReadsWhatWeMeant) {
  test::TempFolder folder;
  std::string book;
  // 7919 is odd, so any 256 neighbouring steps give each byte value once: 0, 239, 222 and so on.
  // The book thus holds zero bytes, line breaks and bytes that are not valid UTF-8, which the
  // attachment must carry unchanged.
  for (int i = 0; i < 5000; ++i) book += static_cast<char>((i * 7919) % 256);
  const RenderedCase cases[] = {
      {"ascii", "My Book", "My Book.epub", "application/epub+zip", ""},
      {"non-ascii, long", "Żółta łódź podwodna i inne opowieści z krainy za siedmioma górami",
       "Żółta łódź podwodna i inne opowieści z krainy za siedmioma górami.pdf", "application/pdf", "Zoë Lee"},
      {"quotes and text", "Kim's \"Notes\"", "Kim's \"Notes\".txt", "text/plain; charset=utf-8", "Lee, Kim"},
  };
  for (const RenderedCase& c : cases) {
    SCOPED_TRACE(c.name);
    MailMessage message{{c.from_name, "sender@example.com"},
                        {{"", "reader@kindle.com"}, {"Second Kindle", "second@kindle.com"}},
                        c.subject,
                        "Sent from Kesta.",
                        {c.file_name, c.content_type, book}};
    std::string rendered = render_message(message, "Mon, 14 Dec 2026 01:02:03 +0000", "id-1@example.com");
    // The same input gives the same bytes.
    EXPECT_EQ(rendered, render_message(message, "Mon, 14 Dec 2026 01:02:03 +0000", "id-1@example.com"));
    // Compares the first line feed with the first CRLF. A bare line feed before it would give a
    // smaller position, and a text without breaks fails too, because npos + 1 wraps to 0.
    EXPECT_EQ(rendered.find("\n"), rendered.find("\r\n") + 1) << "lines end in CRLF";

    std::filesystem::path eml = folder.path() / (c.name + ".eml");
    std::ofstream(eml, std::ios::binary) << rendered;
    std::filesystem::path out = folder.path() / (c.name + "-files");
    std::filesystem::create_directories(out);
    // The paths are quoted because the case names contain spaces and a comma.
    test::ToolRun read = test::run_tool("/usr/bin/python3 " +
                                        test::quoted(std::string(KESTA_SOURCE_DIR) + "/tests/server/read_mail.py") +
                                        " " + test::quoted(eml) + " " + test::quoted(out));
    ASSERT_EQ(read.status, 0) << read.output;
    Json report = Json::parse(read.output);
    // The arrays are compared in order, so an added, missing or moved header fails here.
    EXPECT_EQ(report["headers"],
              Json::parse(R"(["Date","Message-ID","From","To","Subject","MIME-Version","Content-Type"])"));
    EXPECT_EQ(report["defects"], Json::array());
    EXPECT_EQ(report["from_address"], "sender@example.com");
    EXPECT_EQ(report["to"], Json::parse(R"(["reader@kindle.com","second@kindle.com"])"));
    EXPECT_EQ(report["to_names"][1], "Second Kindle");
    EXPECT_EQ(report["subject"], c.subject);
    EXPECT_EQ(report["content_type"], "multipart/mixed");
    ASSERT_EQ(report["parts"].size(), 2u);
    const Json& text = report["parts"][0];
    EXPECT_EQ(text["content_type"], "text/plain");
    EXPECT_EQ(text["charset"], "utf-8");
    EXPECT_EQ(text["text"], "Sent from Kesta.");
    const Json& file = report["parts"][1];
    EXPECT_EQ(file["disposition"], "attachment");
    EXPECT_EQ(file["filename"], c.file_name);
    EXPECT_EQ(file["encoding"], "base64");
    EXPECT_EQ(file["defects"], Json::array());
    // The hash is compared with that of the original bytes, so it matches only if the base64
    // decodes to the whole book.
    EXPECT_EQ(file["sha256"], sha256_hex(book));
    // Without a semicolon find gives npos and substr keeps the whole type; "text/plain;
    // charset=utf-8" becomes "text/plain".
    std::string type = c.content_type.substr(0, c.content_type.find(';'));
    EXPECT_EQ(file["content_type"], type);
    if (type == "text/plain") {
      EXPECT_EQ(file["charset"], "utf-8");
    }
    // No line is longer than the 78 characters mail asks for, except a file name
    // parameter, which the RFC 2231 form keeps whole.
    std::size_t start = 0;
    while (start < rendered.size()) {
      std::size_t end = rendered.find("\r\n", start);
      std::string line = rendered.substr(start, end - start);
      // The parameter stands on a folded line of its own, hence the leading space. The prefix
      // covers both the quoted form and the one with an asterisk, where a two-byte letter grows to
      // six characters.
      if (!line.starts_with(" filename")) {
        EXPECT_LE(line.size(), 78u) << line;
      }
      start = end + 2;
    }
  }
}

}  // namespace
}  // namespace kesta::app
