// back_up_library and restore_library through the program's own dispatcher: the exact
// answers and sentences the page receives, the progress events, and when the sync loop
// is woken.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/progress/emit_progress.h"
#include "core/backup/open_backup.h"
#include "core/ereader/kindle_settings.h"
#include "core/json/json_decode.h"
#include "core/store/import_file.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/folder_names.h"
#include "tests/support/not_files.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"

namespace kesta::app::test {
namespace {

// Begins with a space because the tests put it straight after the destination's path to form the
// whole sentence.
constexpr const char* kLeadsNowhere =
    " is a link to something that does not exist. Remove the link or choose another name.";

// Adds to the library fixture a second folder outside the library, where the books to import and
// the archives go. Tests reach the commands through `call` and read what was sent with `events()`.
class BackupCommandsTest : public LibraryCommandsTest {
 protected:
  // Events are kept from construction on, before a test body can run a command that sends any.
  BackupCommandsTest() { keep_events(); }

  // The title doubles as the file name, so it must be usable as one and differ between imports in
  // a test. The EPUB stays in `out_` afterwards, which is why the folder listings below expect
  // "One.epub". A failed import throws, which ends the test at once instead of letting it back up
  // a library with too few books.
  void import(const std::string& title) {
    const auto path = out_ / (title + ".epub");
    kesta::test::write_small_epub(path, {.title = title, .authors = {"A"}, .body = title});
    with_library([&](Library& library) {
      if (!add_book_file(library, path).ok()) throw std::runtime_error("import failed");
      return 0;
    });
  }

  // Kept apart from `folder_`, since a destination inside the library is refused.
  kesta::test::TempFolder out_;
};

// The restore goes into the very library the backup was made from, so both books are found to
// exist already: added 0, existing 2, and still two rows in the table.
TEST_F(BackupCommandsTest, ABackupAnswersItsReportAndARestoreOfItAddsNothingNew) {
  import("One");
  import("Two");
  // The answer is dropped on purpose: asking clears a wake left by the imports, so the check after
  // the backup speaks of the backup alone.
  sync_woken();
  const std::string dest = (out_ / "b.zip").string();
  Answer made = call("back_up_library", {{"dest", dest}});
  ASSERT_TRUE(made.ok) << made;
  const auto size = std::filesystem::file_size(dest);
  EXPECT_EQ(made.text, R"({"books":2,"bytes":)" + std::to_string(size) + R"(,"problems":[]})");
  // Two books give three events, since the start is reported as well: 0, 1 and 2 of 2.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(backup-progress {"done":0,"total":2})",
                                                R"(backup-progress {"done":1,"total":2})",
                                                R"(backup-progress {"done":2,"total":2})"}));
  EXPECT_FALSE(sync_woken());

  Answer again = call("restore_library", {{"path", dest}});
  ASSERT_TRUE(again.ok) << again;
  EXPECT_EQ(again.text, R"({"added":0,"existing":2,"problems":[]})");
  // `events()` hands over only what came since it was last called. Were the backup's events still
  // held, there would be six here.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(backup-progress {"done":0,"total":2})",
                                                R"(backup-progress {"done":1,"total":2})",
                                                R"(backup-progress {"done":2,"total":2})"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
}

// A backup of many books tells the page a few times a second, not once a book, and
// always where it ended.
TEST_F(BackupCommandsTest, ABackupOfManyBooksSendsMergedProgress) {
  constexpr int kBooks = 60;
  for (int i = 0; i < kBooks; ++i) import("Book " + std::to_string(i));
  // Empties the kept events, so that `sent` holds those of the backup alone.
  events();
  const auto start = std::chrono::steady_clock::now();
  Answer made = call("back_up_library", {{"dest", (out_ / "many.zip").string()}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(made.ok) << made;
  const std::vector<std::string> sent = events();
  ASSERT_FALSE(sent.empty());
  // One event a book would make 61, from 0 to 60. The allowed number is the burst, plus the steady
  // rate over the time the call really took, plus one to spare for the closing event. Measuring
  // the time keeps a slow machine from failing the test, as a longer run may send more.
  EXPECT_LE(static_cast<double>(sent.size()), kProgressBurst + kProgressPerSecond * seconds + 1);
  // Merging may drop steps in between, but not the first or the last: the page needs the total at
  // the start and the full count at the end.
  EXPECT_EQ(sent.front(), R"(backup-progress {"done":0,"total":60})");
  EXPECT_EQ(sent.back(), R"(backup-progress {"done":60,"total":60})");
}

TEST_F(BackupCommandsTest, TheBackupCarriesTheLibrarysKindleSettingsAndDefaultsForADamagedFile) {
  import("One");
  KindleSettings kobo;
  kobo.reader = ReaderKind::kobo;
  kobo.drive = "KOBOeReader";
  kobo.method = DeliveryMethod::kesta;
  kobo.kesta = {"me@kindle.com"};
  struct Case {
    std::optional<std::string> file;  // kindle.json's text; none: no file
    KindleSettings expected;
  };
  // No file and a file cut off in the middle of its JSON both give default settings; only the
  // readable one is carried as it is.
  const Case cases[] = {
      {std::nullopt, KindleSettings{}},
      {kindle_settings_to_json(kobo), kobo},
      {"{\"reader\": \"kobo\",", KindleSettings{}},
  };
  int run = 0;
  for (const Case& c : cases) {
    // Clears the file of the case before, without which the "no file" case would depend on its
    // place in the table. Removing a file that is not there is no error.
    std::filesystem::remove(folder_ / "kindle.json");
    if (c.file) kesta::test::write_file(folder_ / "kindle.json", *c.file);
    const std::filesystem::path dest = out_ / ("b" + std::to_string(run++) + ".zip");
    Answer made = call("back_up_library", {{"dest", dest.string()}});
    ASSERT_TRUE(made.ok) << made;
    // Damaged settings are not listed as a problem either: the backup succeeds with an empty list
    // in all three cases.
    EXPECT_NE(made.text.find(R"("problems":[])"), std::string::npos) << made.text;
    auto opened = open_backup(dest);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    const Json& settings = opened->manifest.settings;
    // Checked before `at`, which throws when the key is missing.
    ASSERT_TRUE(settings.is_object() && settings.contains("kindle")) << write_json(settings);
    auto carried = decode_json_value<KindleSettings>(settings.at("kindle"));
    ASSERT_TRUE(carried.ok()) << write_json(settings);
    EXPECT_EQ(*carried, c.expected) << c.file.value_or("no file");
  }
  // The library's own file is only read.
  EXPECT_EQ(kesta::test::read_file(folder_ / "kindle.json"), "{\"reader\": \"kobo\",");
}

TEST_F(BackupCommandsTest, AManifestThatIsAFifoAnswersAtOnceAndTheLibraryAnswersAfter) {
  import("One");
  const std::filesystem::path fifo = out_ / "kesta-backup.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO to read waits until someone opens it to write, and here nobody does. The time
  // bound turns such a hang into a failure.
  kesta::test::run_bounded("restore_library of a FIFO manifest", [&] {
    Answer answer = call("restore_library", {{"path", fifo.string()}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, fifo.string() + " is not a regular file");
    // Asks the library again after the refusal, inside the same bound, so a library left locked by
    // the command would show too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  });
}

TEST_F(BackupCommandsTest, ADestinationThatIsNoRegularFileIsLeftAsItIs) {
  import("One");
  kesta::test::TempFolder outside;
  int n = 0;
  for (const kesta::test::NotAFile& row : kesta::test::not_files(outside.path())) {
    if (row.leads_to_a_file) continue;  // written where it leads, below
    // `n` counts only the rows that were made, not those skipped, so the names run without gaps
    // and the listing below can be rebuilt from it.
    const std::filesystem::path dest = out_ / ("b-" + std::to_string(n++) + ".zip");
    row.make(dest);
    kesta::test::run_bounded("back_up_library over " + row.what,
                             [&] {
                               Answer answer = call("back_up_library", {{"dest", dest.string()}});
                               EXPECT_FALSE(answer.ok) << row.what;
                               // A link with no target has its own sentence; the other kinds share
                               // one.
                               EXPECT_EQ(answer.text, row.leads_nowhere ? dest.string() + kLeadsNowhere
                                                                        : dest.string() + " is not a regular file")
                                   << row.what;
                             },
                             {.time = std::chrono::seconds(120)});
    EXPECT_TRUE(row.still_there(dest)) << row.what;
  }
  // Just the imported book and the `n` entries may be there. A temporary archive left by a refused
  // backup would appear as an extra name.
  std::vector<std::string> expected = {"One.epub"};
  for (int i = 0; i < n; ++i) expected.push_back("b-" + std::to_string(i) + ".zip");
  // Sorted as plain text to match the listing: "One.epub" comes before "b-0.zip", as capitals sort
  // first, and "b-10.zip" would come before "b-2.zip".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kesta::test::names_in(out_.path()), expected);
}

TEST_F(BackupCommandsTest, ALinkToAFileIsWrittenWhereItLeadsAndStaysALink) {
  import("One");
  kesta::test::TempFolder outside;
  kesta::test::write_file(outside / "old.zip", "the old backup");
  const std::filesystem::path link = out_ / "backup.zip";
  std::filesystem::create_symlink(outside / "old.zip", link);

  Answer made = call("back_up_library", {{"dest", link.string()}});
  ASSERT_TRUE(made.ok) << made;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), outside / "old.zip");
  // Opened by its real path, not through the link, to show that the old text there was replaced by
  // a readable archive.
  auto opened = open_backup(outside / "old.zip");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(opened->manifest.books.size(), 1u);
  // The temporary archive was made beside the file, and nothing is left of it.
  EXPECT_EQ(kesta::test::names_in(outside.path()), std::vector<std::string>{"old.zip"});
  EXPECT_EQ(kesta::test::names_in(out_.path()), (std::vector<std::string>{"One.epub", "backup.zip"}));

  // A link that leads into the library is refused as the library itself is.
  kesta::test::write_file(folder_ / "inside.zip", "kept");
  std::filesystem::create_symlink(folder_ / "inside.zip", out_ / "into-library.zip");
  Answer refused = call("back_up_library", {{"dest", (out_ / "into-library.zip").string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "That folder belongs to Kesta's library. Choose another one");
  EXPECT_EQ(kesta::test::read_file(folder_ / "inside.zip"), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(out_ / "into-library.zip"));
}

TEST_F(BackupCommandsTest, BadArgumentsAndBadFilesAnswerTheirSentences) {
  struct Case {
    std::string command;
    Json args;
    std::string sentence;
  };
  // A regular file with the right ending, so that only its content can be the reason for the
  // refusal.
  kesta::test::write_file(out_ / "notes.zip", "not a zip");
  // A missing key and a value of the wrong type are answered with the argument and the command
  // named. In the third case nothing exists at the path: its place inside the library is enough to
  // refuse it.
  const Case cases[] = {
      {"back_up_library", Json::object(),
       "invalid args `dest` for command `back_up_library`: command back_up_library "
       "missing required key dest"},
      {"restore_library",
       {{"path", 5}},
       "invalid args `path` for command `restore_library`: invalid type: integer "
       "`5`, expected a string"},
      {"back_up_library",
       {{"dest", (folder_ / "inside.zip").string()}},
       "That folder belongs to Kesta's library. Choose another one"},
      {"restore_library", {{"path", (out_ / "notes.zip").string()}}, "This is not a backup made by Kesta"},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.sentence) << c.command;
  }
  // Checked once after all the cases: none of the four refusals may send progress, not even a
  // "done 0", or wake the sync loop.
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(sync_woken());
}

}  // namespace
}  // namespace kesta::app::test
