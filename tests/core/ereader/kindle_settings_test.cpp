// kindle.json: its exact bytes, the reading rules over real files, and that its writers
// neither lose each other's changes nor leave a damaged file when a write is cut.
#include "core/ereader/kindle_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempFolder;
using test::write_file;

// 87 bytes, with no newline after the closing brace and the empty list kept on one line. The
// cut-write test relies on this size being under its limit.
constexpr std::string_view kDefaultFile =
    "{\n  \"reader\": null,\n  \"drive\": null,\n  \"method\": \"app\",\n  \"mail\": null,\n  \"kesta\": []\n}";

// A record with every field set, and with characters chosen to test escaping: a non-ASCII letter,
// quotes, a slash, a backslash, a tab and a control character. It is also the record that is too
// long for the limit in the cut-write test.
KindleSettings with_mail() {
  KindleSettings settings;
  settings.reader = ReaderKind::kindle;
  settings.drive = "KOBOeReader";
  settings.method = DeliveryMethod::email;
  settings.mail = MailSettings{
      {"me@kindle.com", "second@kindle.com"}, "Zoë \"Z\" <z@example.org>", "smtp/1\\x", 587, "tab\there\x01"};
  settings.kesta = {"k@kindle.com"};
  return settings;
}

// Compares the file's bytes and not just its parsed value, so a change in indentation, key order
// or escaping shows up here.
TEST(KindleSettingsFile, WritesTheExactBytesOfTheDefaultAndOfASavedRecord) {
  TempFolder temp;
  EXPECT_EQ(kindle_settings_to_json(KindleSettings{}).size(), 87u);
  ASSERT_TRUE(write_kindle_settings(temp.path(), KindleSettings{}).ok());
  EXPECT_EQ(read_file(temp / "kindle.json"), kDefaultFile);

  ASSERT_TRUE(write_kindle_settings(temp.path(), with_mail()).ok());
  EXPECT_EQ(read_file(temp / "kindle.json"),
            "{\n"
            "  \"reader\": \"kindle\",\n"
            "  \"drive\": \"KOBOeReader\",\n"
            "  \"method\": \"email\",\n"
            "  \"mail\": {\n"
            "    \"kindle\": [\n"
            "      \"me@kindle.com\",\n"
            "      \"second@kindle.com\"\n"
            "    ],\n"
            "    \"from\": \"Zoë \\\"Z\\\" <z@example.org>\",\n"
            "    \"host\": \"smtp/1\\\\x\",\n"
            "    \"port\": 587,\n"
            "    \"username\": \"tab\\there\\u0001\"\n"
            "  },\n"
            "  \"kesta\": [\n"
            "    \"k@kindle.com\"\n"
            "  ]\n"
            "}");
  // Two writes have taken place by now, and neither may leave a lock or temporary file in the
  // folder.
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"kindle.json"});

  // What is written reads back as the same record, every optional value absent or not.
  for (const KindleSettings& settings :
       {KindleSettings{}, with_mail(),
        KindleSettings{ReaderKind::other, "", DeliveryMethod::kesta, MailSettings{{}, "", "", 0, ""}, {"", "x"}}}) {
    // The third record holds empty strings and empty lists where the default has nulls. An empty
    // drive must come back as an empty string, not as an absent one.
    ASSERT_TRUE(write_kindle_settings(temp.path(), settings).ok());
    auto read = read_kindle_settings(temp.path());
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(*read, settings);
  }

  // The compact form of the same record, as the page receives it.
  EXPECT_EQ(write_json(kindle_settings_to_value(KindleSettings{})),
            R"({"reader":null,"drive":null,"method":"app","mail":null,"kesta":[]})");
}

// Each text goes through a real kindle.json. A row either names the record it reads as or the
// exact problem reported, and an empty problem marks the rows that must read.
TEST(KindleSettingsFile, ReadsByTheRulesAndNamesWhatIsDamaged) {
  struct Case {
    std::string text;
    std::string problem;  // empty when the text reads
    KindleSettings expected{};
  };
  // What a file with only a method gives. A missing reader means kindle, whereas an explicit null
  // means no reader, as the rows with and without "reader":null show.
  const KindleSettings kindle_app{ReaderKind::kindle, {}, DeliveryMethod::app, {}, {}};
  // Left open after the comma, so that a row can add its own port and then close both the mail
  // object and the record.
  const std::string mail = R"("mail":{"kindle":["a@kindle.com"],"from":"f@x.org","host":"h","username":"u",)";
  // Called with 0 and 65535, the two ends of what a 16-bit port can hold; the rows for -1 and
  // 65536 lie just outside.
  auto mail_with_port = [](std::string port) {
    KindleSettings settings{
        ReaderKind::kindle, {}, DeliveryMethod::email, MailSettings{{"a@kindle.com"}, "f@x.org", "h", 0, "u"}, {}};
    settings.mail->port = static_cast<std::uint16_t>(std::stoi(port));
    return settings;
  };
  // Enum values may be a string or an object with a single null, such as {"kobo":null}. Unknown
  // keys are skipped even when repeated, but a repeated known key is an error. A record may also
  // be an array of its fields in order, and then all five must be there. White space around the
  // value is accepted, a byte order mark is not.
  const Case cases[] = {
      {R"({"method":"app"})", "", kindle_app},
      {" \t\r\n{\"method\":\"app\"}\n\r\t ", "", kindle_app},
      {R"({"reader":null,"method":"app"})", "", KindleSettings{}},
      {R"({"reader":{"kobo":null},"method":"app"})", "", {ReaderKind::kobo, {}, DeliveryMethod::app, {}, {}}},
      {R"({"method":{"email":null}})", "", {ReaderKind::kindle, {}, DeliveryMethod::email, {}, {}}},
      {R"({"x":{"a":1,"a":2},"method":"kesta","x":[null],"drive":"D"})",
       "",
       {ReaderKind::kindle, "D", DeliveryMethod::kesta, {}, {}}},
      {R"({"method":"app","mail":null,"kesta":["q"]})", "", {ReaderKind::kindle, {}, DeliveryMethod::app, {}, {"q"}}},
      {"{\"method\":\"email\"," + mail + "\"port\":0}}", "", mail_with_port("0")},
      {"{\"method\":\"email\"," + mail + "\"port\":65535}}", "", mail_with_port("65535")},
      {R"(["tolino","T","app",null])", "", {ReaderKind::tolino, "T", DeliveryMethod::app, {}, {}}},
      {R"(["tolino",null,"app",[["k"],"f","h",25,"u"],["z"]])",
       "",
       {ReaderKind::tolino, {}, DeliveryMethod::app, MailSettings{{"k"}, "f", "h", 25, "u"}, {"z"}}},
      // damaged
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"method\":\"app\"}", "expected value at line 1 column 1"},
      {"{}", "missing field `method` at line 1 column 2"},
      {"42", "invalid type: integer `42`, expected struct KindleSettings at line 1 column 2"},
      {R"({"method":"app"} x)", "trailing characters at line 1 column 18"},
      {R"({"reader":"Kobo","method":"app"})",
       "unknown variant `Kobo`, expected one of `kindle`, `kobo`, `pocketbook`, `tolino`, `other` at line 1 column 16"},
      {R"({"reader":{"kobo":{}},"method":"app"})", "invalid type: map, expected unit at line 1 column 18"},
      {R"({"method":null})", "invalid type: null, expected string or map at line 1 column 14"},
      {R"({"drive":"a","method":"app","drive":"b"})", "duplicate field `drive` at line 1 column 35"},
      {R"({"method":"app","mail":{"kindle":[],"from":"","host":"","username":""}})",
       "missing field `port` at line 1 column 70"},
      {"{\"method\":\"email\"," + mail + "\"port\":65536}}",
       "invalid value: integer `65536`, expected u16 at line 1 column 107"},
      {"{\"method\":\"email\"," + mail + "\"port\":-1}}",
       "invalid value: integer `-1`, expected u16 at line 1 column 104"},
      {"{\"method\":\"email\"," + mail + "\"port\":587.0}}",
       "invalid type: floating point `587.0`, expected u16 at line 1 column 107"},
      {R"({"method":"app","kesta":null})", "invalid type: null, expected a sequence at line 1 column 28"},
      {R"(["kindle",null,"app"])",
       "invalid length 3, expected struct KindleSettings with 5 elements at line 1 column 21"},
  };
  TempFolder temp;
  for (const Case& c : cases) {
    write_file(temp / "kindle.json", c.text);
    auto read = read_kindle_settings(temp.path());
    if (c.problem.empty()) {
      ASSERT_TRUE(read.ok()) << c.text << " -> " << read.error().display();
      EXPECT_EQ(*read, c.expected) << c.text;
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      // The position is part of the comparison. With port 65536, 95 characters come before "port":
      // and that key with its colon takes 7 more, so the number's five digits end at column 107.
      EXPECT_EQ(read.error().display(), "The Kindle settings (kindle.json) are damaged: " + c.problem) << c.text;
    }
  }
}

// A missing folder, or a plain file in its place, counts as no settings yet and gives the
// defaults. Something that does exist under the name kindle.json but is no regular file is an
// error, so that it is not mistaken for a first start.
TEST(KindleSettingsFile, AbsenceGivesTheDefaultsAndOtherFailuresTheirSentence) {
  TempFolder temp;
  EXPECT_EQ(*read_kindle_settings(temp.path()), KindleSettings{});
  EXPECT_EQ(*read_kindle_settings(temp / "no such folder"), KindleSettings{});
  write_file(temp / "plain", "a file where a folder should be");
  EXPECT_EQ(*read_kindle_settings(temp / "plain"), KindleSettings{});

  fs::create_directory(temp / "kindle.json");
  EXPECT_EQ(read_kindle_settings(temp.path()).error().display(),
            "The Kindle settings could not be read: " + (temp / "kindle.json").string() + " is not a regular file");

  // Writing is stricter than reading: the folder must exist, and the check after this one makes
  // sure that the failed write did not create it.
  EXPECT_EQ(write_kindle_settings(temp / "no such folder", KindleSettings{}).error().display(),
            "The Kindle settings could not be saved: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp / "no such folder"));
}

// Covers the three ways to write: replacing the file, changing the stored record and writing it
// for the first time.
TEST(KindleSettingsFile, ACutWriteLeavesThePreviousFileWhole) {
  TempFolder temp;
  ASSERT_TRUE(write_kindle_settings(temp.path(), KindleSettings{}).ok());
  // The lambda confines the limit to this one call, so the checks that follow run without it. The
  // first write comes before it and supplies the file that must survive.
  CoreResult<void> cut = [&] {
    test::FileSizeLimit limit(100);  // the default fits, the record with mail does not
    return write_kindle_settings(temp.path(), with_mail());
  }();
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().display(), "The Kindle settings could not be saved: File too large (os error 27)");
  EXPECT_EQ(read_file(temp / "kindle.json"), kDefaultFile);
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"kindle.json"});

  // The same for a change of the stored record, and for a first write.
  auto changed = [&] {
    test::FileSizeLimit limit(100);
    // Reading the 87 stored bytes works under the limit, so it is the writing of the changed
    // record that fails.
    return update_kindle_settings(temp.path(), [](KindleSettings& s) { s = with_mail(); });
  }();
  EXPECT_FALSE(changed.ok());
  EXPECT_EQ(read_file(temp / "kindle.json"), kDefaultFile);
  TempFolder empty;
  auto first = [&] {
    test::FileSizeLimit limit(100);
    return write_kindle_settings_if_absent(empty.path(), with_mail());
  }();
  EXPECT_FALSE(first.ok());
  // There was no earlier file to keep, so a cut first write must leave nothing at all; a partial
  // file would otherwise count as settings that are already there.
  EXPECT_TRUE(names_in(empty.path()).empty());
}

// A change is a read, a call of the given function and a write. If the read finds a damaged file,
// the change stops there instead of starting from the defaults and overwriting what the user had.
TEST(KindleSettingsFile, ChangesAreReadAndWrittenUnderTheLockAndRefuseADamagedFile) {
  TempFolder temp;
  // No file yet: the change starts from the defaults.
  ASSERT_TRUE(update_kindle_settings(temp.path(), [](KindleSettings& s) { s.drive = "PB626"; }).ok());
  KindleSettings expected;
  expected.drive = "PB626";
  EXPECT_EQ(*read_kindle_settings(temp.path()), expected);

  // The wrong type is reported as soon as it is met, at column 10, before the missing method could
  // be noticed at the closing brace.
  write_file(temp / "kindle.json", "{\"drive\":1}");
  bool called = false;
  auto refused = update_kindle_settings(temp.path(), [&](KindleSettings&) { called = true; });
  EXPECT_EQ(
      refused.error().display(),
      "The Kindle settings (kindle.json) are damaged: invalid type: integer `1`, expected a string at line 1 column "
      "10");
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(temp / "kindle.json"), "{\"drive\":1}");
}

// Four writers append 20 entries each while another thread keeps reading. Two changes that both
// started from the same stored list would lose an entry, and a file seen half written would give a
// read error.
TEST(KindleSettingsFile, RacingWritersLoseNoChangeAndReadersNeverSeeAHalfFile) {
  TempFolder temp;
  constexpr int kWriters = 4;
  constexpr int kChangesEach = 20;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::string first_bad;
  std::thread reader([&] {
    while (!done.load()) {
      auto read = read_kindle_settings(temp.path());
      // fetch_add returns the count before adding, so only the first failure stores its text. No
      // lock is needed for the string: this thread alone writes it, and the main thread looks at
      // it after the join.
      if (!read.ok() && bad_reads.fetch_add(1) == 0) first_bad = read.error().display();
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed_writes{0};
  // The writer's number is captured by value, since the loop goes on changing w while the threads
  // run.
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kChangesEach; ++i) {
        auto changed = update_kindle_settings(
            temp.path(), [&](KindleSettings& s) { s.kesta.push_back(std::to_string(w) + "-" + std::to_string(i)); });
        if (!changed.ok()) ++failed_writes;
      }
    });
  // The order matters: the reader has to run until the last writer has finished, and it leaves its
  // loop only once done is set, so joining it earlier would wait forever.
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0) << first_bad;
  // 4 times 20 gives 80 entries. Only the number is checked, because the order depends on how the
  // threads take turns.
  EXPECT_EQ(read_kindle_settings(temp.path())->kesta.size(), static_cast<std::size_t>(kWriters * kChangesEach));
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"kindle.json"});
}

// Each racer stores its own number as the drive, which shows afterwards whose record is in the
// file.
TEST(KindleSettingsFile, OnlyTheFirstOfRacingFirstWritesLands) {
  TempFolder temp;
  constexpr int kRacers = 6;
  std::atomic<int> wrote{0};
  std::atomic<int> winner{-1};
  std::vector<std::thread> racers;
  for (int r = 0; r < kRacers; ++r)
    racers.emplace_back([&, r] {
      KindleSettings settings;
      settings.drive = std::to_string(r);
      auto result = write_kindle_settings_if_absent(temp.path(), settings);
      // Success alone does not mean that this racer wrote: the value is true for the one that
      // created the file and false for those that found it there.
      if (result.ok() && *result) {
        ++wrote;
        winner = r;
      }
    });
  for (std::thread& racer : racers) racer.join();
  // Must hold before the next check makes sense, as with two writers winner would only be the one
  // that stored its number last.
  ASSERT_EQ(wrote.load(), 1);
  EXPECT_EQ(read_kindle_settings(temp.path())->drive, std::to_string(winner.load()));

  // A file that is already there stays as it is, damaged or not.
  write_file(temp / "kindle.json", "not json");
  // Finding a file is a success with the value false, even when its content would not parse.
  EXPECT_FALSE(*write_kindle_settings_if_absent(temp.path(), KindleSettings{}));
  EXPECT_EQ(read_file(temp / "kindle.json"), "not json");
}

}  // namespace
}  // namespace kesta
