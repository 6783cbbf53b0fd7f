// The e-reader and Kindle settings commands through the program's dispatcher, on a real
// library, a fake tree of attached drives (KESTA_DRIVE_ROOT) and a udisksctl stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/account/credentials.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/app/scoped_env.h"
#include "tests/support/fake_drives.h"
#include "tests/support/folder_names.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/small_epub.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;
using kesta::test::FakeDrives;
using kesta::test::names_in;
using kesta::test::read_file;
using kesta::test::TempFolder;
using kesta::test::write_file;

// The constructor body runs after the members are built, so the drive root and cache folder exist
// when their paths go into the environment, and both variables are set before a test's first
// command. Members are destroyed in reverse order, so env_ goes before the folders its values
// name. Keep env_ declared after drives_ and cache_.
class EreaderCommandsTest : public LibraryCommandsTest {
 protected:
  EreaderCommandsTest() {
    env_.set("KESTA_DRIVE_ROOT", drives_.root().string());
    env_.set("XDG_CACHE_HOME", cache_.path().string());
  }

  // Returns the book's id, not the file's. The bytes written are a small EPUB whatever the format
  // says, and the recorded size is 1, so format and protection are only what the database claims.
  // A test that needs matching content or size must write its own file.
  std::int64_t book_with_file(const std::string& title, const std::string& format = "epub",
                              const std::string& protection = "none") {
    std::int64_t id = book(title, {"Writer"});
    // Shared by all tests of the process, so stored paths do not repeat: a first call gives
    // books/00/f1.epub, and a second one with "azw3" gives books/00/f2.azw3.
    static int counter = 0;
    std::string stored = "books/00/f" + std::to_string(++counter) + "." + format;
    write_file(folder_ / stored, kesta::test::small_epub_bytes({.title = "Inside", .body = title}));
    with_library([&](Library& library) {
      return kesta::test::insert_file(library, id,
                                      {.format = format, .protection = protection, .path = stored, .size = 1});
    });
    return id;
  }

  fs::path settings_file() const { return folder_ / "kindle.json"; }

  FakeDrives drives_;
  TempFolder cache_;
  kesta::test::ScopedEnv env_;
  // Kesta's way to a Kindle is saved only where a keyring can be reached.
  ScopedCredentialStore keyring_{std::make_shared<kesta::test::MemoryStore>()};
};

TEST_F(EreaderCommandsTest, SettingsAreReadAsCompactJsonAndDamageIsNamed) {
  // No kindle.json exists yet. Reading then succeeds with the defaults instead of failing.
  Answer fresh = call("kindle_settings");
  ASSERT_TRUE(fresh.ok) << fresh;
  EXPECT_EQ(fresh.text, R"({"reader":null,"drive":null,"method":"app","mail":null,"kesta":[]})");
  // The length by parts is 15 + 13 + 15 + 12 + 11 = 66 bytes, so a blank after a colon or comma
  // would show here too.
  EXPECT_EQ(fresh.text.size(), 66u);

  // The stored text has "drive" last and no "kesta" at all. The answer puts the fields in their
  // fixed order and fills the absent list with [].
  write_file(
      settings_file(),
      R"({"reader":"kobo","method":"email","mail":{"kindle":["a@kindle.com"],"from":"me@x.org","host":"smtp.x.org","port":587,"username":"me"},"drive":"KOBOeReader"})");
  EXPECT_EQ(
      call("kindle_settings").text,
      R"({"reader":"kobo","drive":"KOBOeReader","method":"email","mail":{"kindle":["a@kindle.com"],"from":"me@x.org","host":"smtp.x.org","port":587,"username":"me"},"kesta":[]})");

  // The text is 17 characters long, and column 17 is its closing brace: the place where the object
  // ended without the required method.
  write_file(settings_file(), R"({"reader":"kobo"})");
  Answer damaged = call("kindle_settings");
  EXPECT_FALSE(damaged.ok);
  EXPECT_EQ(damaged.text, "The Kindle settings (kindle.json) are damaged: missing field `method` at line 1 column 17");
}

TEST_F(EreaderCommandsTest, SavingChecksWhatTheReaderAndMethodNeed) {
  // The "from" value is not an address on purpose. The Kobo row below is saved with it, so that
  // field is not checked there.
  const Json mail = {
      {"kindle", {"k@kindle.com"}}, {"from", "not an address"}, {"host", "h"}, {"port", 587}, {"username", "u"}};
  struct Case {
    Json settings;
    std::string answer;  // "null" when saved
  };
  const Case cases[] = {
      {{{"method", "email"}}, "Enter your email settings first."},
      {{{"reader", nullptr}, {"method", "email"}}, "null"},
      {{{"reader", "kindle"}, {"method", "app"}}, "null"},
      {{{"reader", "kobo"}, {"method", "email"}, {"mail", mail}}, "null"},
      {{{"reader", "kindle"},
        {"method", "email"},
        {"mail", {{"kindle", Json::array()}, {"from", "a@b.c"}, {"host", "h"}, {"port", 25}, {"username", "u"}}}},
       "Enter your Kindle's email address."},
      {{{"reader", "kindle"}, {"method", "kesta"}}, "Enter your Kindle's email address."},
      {{{"reader", "kindle"},
        {"method", "kesta"},
        {"kesta", {"a@kindle.com", "b@kindle.com", "c@kindle.com", "d@kindle.com"}}},
       "Kesta can send to three Kindles at most."},
      {{{"reader", "kindle"}, {"method", "kesta"}, {"kesta", {"ME@Kindle.COM", "me@gmail.com", "x@nowhere"}}},
       "me@gmail.com is not a Kindle address. It should end in @kindle.com."},
      {{{"reader", "kindle"}, {"method", "kesta"}, {"kesta", {"@kindle.com"}}},
       "@kindle.com is not a Kindle address. It should end in @kindle.com."},
      {{{"reader", "kindle"}, {"method", "kesta"}, {"kesta", {"a@kindle.com.evil.org"}}},
       "a@kindle.com.evil.org is not a Kindle address. It should end in @kindle.com."},
      {{{"reader", "kindle"}, {"method", "kesta"}, {"kesta", {"ME@Kindle.COM", "x@free.kindle.com"}}}, "null"},
  };
  for (const Case& c : cases) {
    // Each row starts without a settings file. Otherwise a file saved by an earlier row would make
    // the check that a refused save writes nothing fail.
    fs::remove(settings_file());
    Answer answer = call("save_kindle_settings", {{"settings", c.settings}, {"password", "secret"}});
    EXPECT_EQ(answer.text, c.answer) << c.settings;
    EXPECT_EQ(answer.ok, c.answer == "null") << c.settings;
    if (answer.ok) {
      // Read back through the command rather than from the file, so saving and loading are shown
      // to agree on the method.
      EXPECT_EQ(Json::parse(call("kindle_settings").text)["method"], c.settings["method"]) << c.settings;
      // Each call passes "secret" as the password, and no row holds that word elsewhere, so
      // finding it in the file could only mean the password was written there.
      EXPECT_EQ(read_file(settings_file()).find("secret"), std::string::npos) << "no password in the file";
    } else {
      EXPECT_FALSE(fs::exists(settings_file())) << c.settings;
    }
  }
  // Reader names are matched with their case, so "Kobo" is refused while the arguments are
  // decoded, before the checks of the table above. Only the start of the message is compared, as a
  // list of the accepted names may follow it.
  Answer refused = call("save_kindle_settings", {{"settings", {{"reader", "Kobo"}, {"method", "app"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(
      refused.text.starts_with("invalid args `settings` for command `save_kindle_settings`: unknown variant `Kobo`"))
      << refused;
}

TEST_F(EreaderCommandsTest, RememberingADriveKeepsEveryOtherField) {
  // With no settings file yet, the command creates one from the defaults. An empty name is kept as
  // "" and does not turn into null.
  ASSERT_EQ(call("remember_reader_drive", {{"name", ""}}).text, "null");
  // The file is indented by two blanks and writes out null and empty fields, unlike the compact
  // text that kindle_settings answers.
  EXPECT_EQ(
      read_file(settings_file()),
      "{\n  \"reader\": null,\n  \"drive\": \"\",\n  \"method\": \"app\",\n  \"mail\": null,\n  \"kesta\": []\n}");

  // A null password is accepted. The values saved here differ from the defaults, so a later write
  // that started from defaults would be noticed.
  ASSERT_EQ(call("save_kindle_settings",
                 {{"settings", {{"reader", "kindle"}, {"method", "kesta"}, {"kesta", {"a@kindle.com"}}}},
                  {"password", nullptr}})
                .text,
            "null");
  // The name is stored without looking for such a drive, so a reader that is not attached can
  // still be remembered.
  ASSERT_EQ(call("remember_reader_drive", {{"name", "NO SUCH DRIVE"}}).text, "null");
  EXPECT_EQ(call("kindle_settings").text,
            R"({"reader":"kindle","drive":"NO SUCH DRIVE","method":"kesta","mail":null,"kesta":["a@kindle.com"]})");

  // The JSON breaks off after the colon. The command has to fail and leave these bytes alone,
  // since writing defaults over them would lose whatever the user had.
  write_file(settings_file(), "{\"method\":");
  Answer damaged = call("remember_reader_drive", {{"name", "X"}});
  EXPECT_FALSE(damaged.ok);
  EXPECT_TRUE(damaged.text.starts_with("The Kindle settings (kindle.json) are damaged: ")) << damaged;
  EXPECT_EQ(read_file(settings_file()), "{\"method\":");
  // The file is still damaged here, yet the answer is about the missing argument: arguments are
  // decoded before the settings are read.
  EXPECT_TRUE(call("remember_reader_drive", Json::object())
                  .text.starts_with("invalid args `name` for command `remember_reader_drive`"));
}

TEST_F(EreaderCommandsTest, DrivesAreListedAndBooksCopiedToTheOneNamed) {
  // Three drives, two listed. The plain exFAT card appears with a null reader, while the ext4
  // drive is left out even though its label, PB626, is one the eject test uses for a reader.
  const fs::path kobo = drives_.add({.mount_name = "KOBOeReader", .label = "KOBOeReader"});
  const fs::path card = drives_.add({.mount_name = "card", .fs_type = "exfat"});
  drives_.add({.mount_name = "backup", .fs_type = "ext4", .label = "PB626"});
  Answer listed = call("reader_drives");
  ASSERT_TRUE(listed.ok);
  // Ordered by mount folder, as the system compares the names: "KOBOeReader" before "card".
  EXPECT_EQ(listed.json(),
            Json::parse(R"([{"path":")" + kobo.string() + R"(","name":"KOBOeReader","reader":"kobo"},{"path":")" +
                        card.string() + R"(","name":"card","reader":null}])"));

  std::int64_t dune = book_with_file("Dune");
  std::int64_t locked = book_with_file("Locked", "epub", "drm");
  // Dune comes first and could be copied, but the unknown id stops the whole call before the Books
  // folder is made.
  Answer unknown = call("copy_to_reader", {{"ids", {dune, 9999}}, {"drive", kobo.string()}});
  EXPECT_EQ(unknown.text, "book 9999 not found");
  EXPECT_FALSE(fs::exists(kobo / "Books"));

  // The trailing slash still names the same drive. Dune is listed twice and copied twice, the
  // second time under a numbered name, and the protected book becomes a warning without failing
  // the call: copied is 2, with one warning.
  Answer copied = call("copy_to_reader", {{"ids", {dune, locked, dune}}, {"drive", kobo.string() + "/"}});
  ASSERT_TRUE(copied.ok) << copied;
  EXPECT_EQ(copied.json(), Json::parse(R"({"copied":2,"already":0,"warnings":["\"Locked\" is protected by DRM."]})"));
  EXPECT_EQ(names_in(kobo / "Books"), (std::vector<std::string>{"Dune - Writer (2).epub", "Dune - Writer.epub"}));
  // In a new call the copy already on the reader is recognised, so nothing is written and no "(3)"
  // appears.
  EXPECT_EQ(call("copy_to_reader", {{"ids", {dune}}, {"drive", kobo.string()}}).text,
            R"({"copied":0,"already":1,"warnings":[]})");
  // Copies are written straight to the reader: no working folder is left behind (none is made).
  EXPECT_TRUE(!std::filesystem::exists(cache_ / "Kesta") || names_in(cache_ / "Kesta").empty());

  // Both commands check again that the drive is attached, so a path from an earlier listing is not
  // enough.
  drives_.remove(kobo);
  EXPECT_EQ(call("copy_to_reader", {{"ids", {dune}}, {"drive", kobo.string()}}).text,
            "The e-reader is no longer connected");
  EXPECT_EQ(call("eject_reader", {{"drive", kobo.string()}}).text, "The e-reader is no longer connected");
}

TEST_F(EreaderCommandsTest, EjectRunsUdisksctlForTheDrive) {
  // The expected log below shows how this drive is seen: partition /dev/sdb1 on the disk /dev/sdb.
  const fs::path reader = drives_.add({.mount_name = "PB626", .label = "PB626"});
  TempFolder bin;
  const fs::path log = bin / "calls";
  // The script appends its arguments to the log, one line a call, and fails with 3 for power-off
  // alone. Unmounting therefore succeeds and the second step is the one that breaks.
  write_file(bin / "udisksctl",
             "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n[ \"$1\" = power-off ] && exit 3\nexit 0\n");
  ::chmod((bin / "udisksctl").c_str(), 0755);
  env_.set("KESTA_UDISKSCTL", (bin / "udisksctl").string());
  Answer refused = call("eject_reader", {{"drive", reader.string()}});
  EXPECT_EQ(refused.text,
            "The e-reader could not be ejected. Close other programs that use it, and eject it in the file manager");
  // The order matters: the partition is unmounted first and then the whole disk is powered off.
  // Neither call may stop to ask the user for a password.
  EXPECT_EQ(read_file(log),
            "unmount -b /dev/sdb1 --no-user-interaction\npower-off -b /dev/sdb --no-user-interaction\n");

  // Only the exit code for power-off changes. There is no second chmod, so the script relies on
  // the mode set above surviving the rewrite. The script unmounts nothing, which is why the same
  // drive can be ejected again.
  write_file(bin / "udisksctl", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexit 0\n");
  EXPECT_EQ(call("eject_reader", {{"drive", reader.string()}}).text, "null");
}

TEST_F(EreaderCommandsTest, TheKindleAppIsMissingButBooksAreStillChecked) {
  std::int64_t good = book_with_file("Good");
  std::int64_t azw = book_with_file("Only AZW3", "azw3");
  std::int64_t locked = book_with_file("Locked", "epub", "drm");

  // When no book of the call can be sent, the reasons become the error itself, so the user is told
  // about the book and not about the missing app.
  Answer one_bad = call("send_to_kindle", {{"ids", {locked}}});
  EXPECT_FALSE(one_bad.ok);
  EXPECT_EQ(one_bad.text, "\"Locked\" is protected by DRM.");
  // Several reasons are joined by line breaks in the order of the ids.
  EXPECT_EQ(call("send_to_kindle", {{"ids", {locked, azw}}}).text,
            "\"Locked\" is protected by DRM.\n\"Only AZW3\" has no EPUB, PDF or TXT file, which Send to Kindle needs.");

  // One sendable book is enough for a successful answer. The other book's reason moves to the
  // warnings, and the missing app is a flag with sent at 0, not an error.
  Answer report = call("send_to_kindle", {{"ids", {good, azw}}});
  ASSERT_TRUE(report.ok) << report;
  EXPECT_EQ(
      report.text,
      R"({"app_missing":true,"sent":0,"warnings":["\"Only AZW3\" has no EPUB, PDF or TXT file, which Send to Kindle needs."]})");
  EXPECT_TRUE(names_in(cache_ / "Kesta").empty()) << "no working folder is left behind";

  // A missing app is answered with false, not with an error. The second round shows that trying to
  // open it does not change either answer.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("amazons_app_installed").text, "false");
    EXPECT_EQ(call("open_amazons_app").text, "false");
  }
}

}  // namespace
}  // namespace kesta::app::test
