// import_book and import_calibre through the program's own dispatcher: the exact
// answers and sentences the page receives, the progress events it is sent, and when the
// sync loop is woken.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/library_book_json.h"
#include "app/progress/emit_progress.h"
#include "core/calibre/attach_book_file.h"
#include "core/files/staged_file.h"
#include "core/json/json.h"
#include "core/store/books_reader.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/calibre_library.h"
#include "tests/support/eventually.h"
#include "tests/support/hand_made_calibre_db.h"
#include "tests/support/small_epub.h"

namespace kesta::app::test {
namespace {
namespace fs = std::filesystem;
using kesta::test::write_file;
using kesta::test::write_small_epub;

// Drives whole imports against a library in a temporary folder and checks three traces of each:
// the reply text, the rows left in the database, and what was sent to the page. Most tests use
// `call`, which waits for its answer; the two about many files build a Dispatcher and keep
// futures, because they need several imports under way together. Later tests leave the library out
// and feed steps straight to ProgressEvents, collecting what reaches an event sink. There
// `merged_steps` replaces real time with a clock it moves itself, so the number of events sent can
// be bounded exactly.
class ImportCommandsTest : public LibraryCommandsTest {
 protected:
  ImportCommandsTest() { keep_events(); }

  // Builds the expected JSON from the stored row with the record writer, so a test can compare a
  // whole answer without spelling out ids or times. Both layers of the lookup are unwrapped
  // unchecked: the id must be that of a stored book.
  std::string book_json(std::int64_t id) {
    return with_library([&](Library& library) {
      std::string out;
      write_book_record(out, **book_by_id(library, id));
      return out;
    });
  }

  // Holds the files to import, apart from the library's own folder, so what a test writes here
  // reaches the library only through an import.
  kesta::test::TempFolder source_;
};

using ImportBookTest = ImportCommandsTest;

TEST_F(ImportBookTest, TheSameFileTwiceAnswersCreatedThenTheSameBook) {
  write_file(source_ / "Notes On Tea.txt", "Green, black and white.");
  Answer first = call("import_book", {{"path", (source_ / "Notes On Tea.txt").string()}});
  ASSERT_TRUE(first.ok) << first;
  const std::int64_t id = first.json()["book"]["id"];
  // The whole text is compared, so the order of the keys counts as well as their values. The id
  // comes from the answer itself; the rest of the record is read back from the store.
  EXPECT_EQ(first.text, "{\"book\":" + book_json(id) + ",\"drm_protected\":false,\"created\":true,\"warnings\":[]}");
  EXPECT_EQ(first.json()["book"]["metadata"]["title"], "Notes On Tea");
  EXPECT_TRUE(sync_woken());

  // The same bytes under another name and path: a match by name would make a second book, while a
  // match by content gives back the first id with `created` false.
  fs::copy_file(source_ / "Notes On Tea.txt", source_ / "copy.txt");
  Answer second = call("import_book", {{"path", (source_ / "copy.txt").string()}});
  ASSERT_TRUE(second.ok) << second;
  EXPECT_EQ(second.text, "{\"book\":" + book_json(id) + ",\"drm_protected\":false,\"created\":false,\"warnings\":[]}");
  EXPECT_FALSE(sync_woken());  // nothing changed
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  EXPECT_TRUE(events().empty());
}

// The page sends the next file while one is imported: files sent together are recorded
// in the order they were sent, even when a later one is read long before an earlier one.
TEST_F(ImportBookTest, FilesSentTogetherAreRecordedInTheOrderSent) {
  // 48 MiB (50,331,648 bytes) against a few bytes for each of the others: if books were recorded
  // as their files finished reading, the second would come before the first.
  write_file(source_ / "first.txt", std::string(std::size_t{48} << 20, 'a'));
  // Each file holds its own name, so no two have the same bytes; equal files would be answered as
  // one book and the count of four would be lost.
  for (const char* name : {"second.txt", "third.txt", "fourth.txt"}) write_file(source_ / name, name);
  Dispatcher dispatcher(registry_, app_, pool_);
  std::vector<std::future<Answer>> answers;
  for (const char* name : {"first.txt", "second.txt", "third.txt", "fourth.txt"}) {
    auto reply = std::make_shared<CapturingReply>();
    // The future has to be taken before the reply is moved into the request, since `reply` is
    // empty afterwards.
    answers.push_back(reply->answer());
    dispatcher.dispatch(
        platform::CommandRequest{"import_book", Json{{"path", (source_ / name).string()}}, std::move(reply)});
  }
  std::vector<std::int64_t> ids;
  for (auto& answer : answers) {
    Answer got = answer.get();
    ASSERT_TRUE(got.ok) << got;
    ids.push_back(got.json()["book"]["id"]);
  }
  // Equal neighbours would still count as sorted; the titles read by id below show that there are
  // four separate books and which file each came from.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(text_of("SELECT group_concat(metadata ->> '$.title', ' ') FROM (SELECT metadata FROM books ORDER BY id)"),
            "first second third fourth");
}

// However many files the page sends at once, only the call whose job is next and the one
// after it hold a prepared copy: the rest wait before reading their files.
TEST_F(ImportBookTest, FilesSentAtOnceArePreparedTwoAtATime) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("book " + std::to_string(i) + ".txt");
    write_file(source_ / names.back(), names.back());
  }
  // Counts the prepared copies lying directly in the library's `books` folder under a staged
  // temporary name. It is called while imports run and again at the end, so it reads the folder
  // afresh each time.
  const auto staged_copies = [&] {
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder_ / "books"))
      if (is_staged_temp_name(entry.path().filename().string())) ++found;
    return found;
  };
  Dispatcher dispatcher(registry_, app_, pool_);
  std::vector<std::future<Answer>> answers;
  {
    // With the library locked no import can record its book, so prepared copies stay where they
    // can be counted. The lock lives only in this block.
    auto held = library_->lock();  // a long job holds the library
    ASSERT_TRUE(held.ok());
    for (const std::string& name : names) {
      auto reply = std::make_shared<CapturingReply>();
      answers.push_back(reply->answer());
      dispatcher.dispatch(
          platform::CommandRequest{"import_book", Json{{"path", (source_ / name).string()}}, std::move(reply)});
    }
    // The two calls allowed a copy make theirs while the library is held: waited for,
    // then given a moment in which a third would show up.
    EXPECT_EQ(kesta::test::eventually(staged_copies, [](std::size_t found) { return found >= 2; }), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(staged_copies(), 2u);
  }
  // Waited for only after the block has released the lock: inside it no import could finish, and
  // `get()` would never return.
  for (auto& answer : answers) ASSERT_TRUE(answer.get().ok);
  EXPECT_EQ(text_of("SELECT group_concat(metadata ->> '$.title', ',') FROM (SELECT metadata FROM books ORDER BY id)"),
            "book 0,book 1,book 2,book 3,book 4,book 5");
  // Once its import is answered, no prepared copy remains under its temporary name.
  EXPECT_EQ(staged_copies(), 0u);
}

TEST_F(ImportBookTest, ProtectionAndFormats) {
  // The title inside differs from the file's name only in its capital letter, which is how the
  // check on `locked` tells a title taken from the name from one read out of the book.
  write_small_epub(source_ / "locked.epub", {.title = "Locked", .authors = {"A"}, .drm = true});
  write_file(source_ / "broken.epub", "a file named as an EPUB that is no archive");
  write_file(source_ / "mystery.xyz", "who knows");

  Answer locked = call("import_book", {{"path", (source_ / "locked.epub").string()}});
  ASSERT_TRUE(locked.ok) << locked;
  EXPECT_EQ(locked.json()["drm_protected"], true);
  EXPECT_EQ(locked.json()["created"], true);
  EXPECT_EQ(locked.json()["book"]["metadata"]["title"], "locked");  // a protected EPUB is not read

  Answer broken = call("import_book", {{"path", (source_ / "broken.epub").string()}});
  ASSERT_TRUE(broken.ok) << broken;
  // A file that cannot be opened as an archive is still imported. Its protection is recorded as
  // unknown, and unknown does not count as protected in the answer.
  EXPECT_EQ(broken.json()["book"]["files"][0]["protection"], "unknown");
  EXPECT_EQ(broken.json()["drm_protected"], false);

  Answer mystery = call("import_book", {{"path", (source_ / "mystery.xyz").string()}});
  ASSERT_TRUE(mystery.ok) << mystery;
  EXPECT_EQ(mystery.json()["book"]["files"][0]["format"], "unknown");
  EXPECT_EQ(mystery.json()["book"]["metadata"]["title"], "mystery");
  EXPECT_EQ(mystery.json()["drm_protected"], false);
  EXPECT_EQ(mystery.json()["warnings"], Json::array());
}

TEST_F(ImportBookTest, EveryFileOfTheBookCountsForDrm) {
  write_file(source_ / "open.txt", "open text");
  write_small_epub(source_ / "locked.epub", {.title = "Locked", .drm = true});
  Answer open = call("import_book", {{"path", (source_ / "open.txt").string()}});
  ASSERT_TRUE(open.ok) << open;
  const std::int64_t id = open.json()["book"]["id"];
  // Failure is thrown rather than asserted, because gtest's ASSERT macros need a function
  // returning void and this lambda returns a value.
  with_library([&](Library& library) {
    auto attached = calibre::attach_book_file(library, id, source_ / "locked.epub");
    if (!attached.ok()) throw std::runtime_error(attached.error().display());
    return 0;
  });
  // The text file has no protection of its own. Importing it again finds the book that now also
  // holds the locked EPUB, and the flag is worked out over both files, so it turns true.
  Answer again = call("import_book", {{"path", (source_ / "open.txt").string()}});
  ASSERT_TRUE(again.ok) << again;
  EXPECT_EQ(again.json()["created"], false);
  EXPECT_EQ(again.json()["drm_protected"], true);
}

TEST_F(ImportBookTest, FailuresAnswerTheStoresSentence) {
  const std::string missing = (source_ / "gone.epub").string();
  Answer gone = call("import_book", {{"path", missing}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(sync_woken());

  // An empty path is still a string, so it passes the argument check and fails only when the file
  // is read; hence an io error here and not an invalid argument.
  Answer empty = call("import_book", {{"path", ""}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text.rfind("io error: ", 0), 0u) << empty;

  Answer no_key = call("import_book");
  EXPECT_EQ(no_key.text,
            "invalid args `path` for command `import_book`: command import_book missing required key path");
  Answer wrong = call("import_book", {{"path", 7}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text.rfind("invalid args `path` for command `import_book`: invalid type: integer `7`", 0), 0u)
      << wrong;
  // Checked once after all four failures: none of them left a book behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  EXPECT_FALSE(sync_woken());
}

using ImportCalibreTest = ImportCommandsTest;

TEST_F(ImportCalibreTest, ARealCalibreLibraryAnswersItsReportWithOneEventPerBook) {
  const std::string folder = kesta::test::shared_calibre_library().string();
  Answer first = call("import_calibre", {{"path", folder}});
  ASSERT_TRUE(first.ok) << first;
  EXPECT_EQ(first.text,
            R"({"books_seen":4,"books_created":3,"files_imported":4,"skipped_missing":1,"errors":[],"warnings":[]})");
  // Progress counts books seen, not books created: the total is 4 although only 3 records are
  // made, and `done` still reaches it.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                R"(calibre-import-progress {"done":1,"total":4})", R"(calibre-import-progress {"done":2,"total":4})",
                R"(calibre-import-progress {"done":3,"total":4})", R"(calibre-import-progress {"done":4,"total":4})"}));
  EXPECT_TRUE(sync_woken());
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 4);

  Answer second = call("import_calibre", {{"path", folder}});
  ASSERT_TRUE(second.ok) << second;
  // `files_imported` counts the files handled, not new rows: it says 4 again while the files table
  // stays at 4 and no book is created.
  EXPECT_EQ(second.text,
            R"({"books_seen":4,"books_created":0,"files_imported":4,"skipped_missing":1,"errors":[],"warnings":[]})");
  // Four and not eight: the events of the first import are no longer in the list, so these all
  // belong to the second.
  EXPECT_EQ(events().size(), 4u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 4);
}

TEST_F(ImportCalibreTest, AMissingOrEmptyLibrarySendsNoEvent) {
  const std::string nowhere = (source_ / "not calibre").string();
  Answer missing = call("import_calibre", {{"path", nowhere}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "not found: no metadata.db in " + nowhere);

  // A valid database without books is a success with every count at zero, unlike a folder without
  // one. No event of 0 out of 0 is sent for it.
  kesta::test::create_calibre_db(source_ / "empty/metadata.db");
  Answer empty = call("import_calibre", {{"path", (source_ / "empty").string()}});
  ASSERT_TRUE(empty.ok) << empty;
  EXPECT_EQ(empty.text,
            R"({"books_seen":0,"books_created":0,"files_imported":0,"skipped_missing":0,"errors":[],"warnings":[]})");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(sync_woken());

  Answer no_key = call("import_calibre");
  EXPECT_EQ(no_key.text,
            "invalid args `path` for command `import_calibre`: command import_calibre missing required key path");
}

TEST_F(ImportCalibreTest, HostileFoldersAndALostPageDoNotStopTheImport) {
  auto db = kesta::test::create_calibre_db(source_ / "calibre/metadata.db");
  kesta::test::add_calibre_book(db, {.id = 1, .title = "Escape", .path = "../outside"});
  kesta::test::add_calibre_book(db, {.id = 2, .title = "Stays", .path = "A/Stays (2)"});
  // Seen from the calibre folder, `../outside` leads to this file, which really exists. The first
  // book must therefore be refused for where its folder lies, not because nothing is there.
  write_file(source_ / "outside/secret.txt", "not for the library");
  write_file(source_ / "calibre/A/Stays (2)/stays.txt", "a book");
  // The page is gone: every event fails to arrive.
  app_.set_event_sink([](std::string_view, const Json&) { throw std::runtime_error("the window is gone"); });

  Answer answer = call("import_calibre", {{"path", (source_ / "calibre").string()}});
  ASSERT_TRUE(answer.ok) << answer;
  // The refused book is counted as seen and listed in `errors` under its title, but not in
  // `skipped_missing`; the book after it is still imported.
  EXPECT_EQ(answer.text,
            R"({"books_seen":2,"books_created":1,"files_imported":1,"skipped_missing":0,)"
            R"("errors":["Escape: the book folder \"../outside\" lies outside the calibre library"],"warnings":[]})");
  EXPECT_EQ(text_of("SELECT metadata ->> '$.title' FROM books"), "Stays");
}

TEST_F(ImportCalibreTest, ADatabaseThatIsAFifoAnswersAtOnceAndTheLibraryAnswersAfter) {
  fs::create_directories(source_ / "calibre");
  const fs::path fifo = source_ / "calibre/metadata.db";
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does. The bounded run turns such a wait into a failed test instead of a hung one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  kesta::test::run_bounded("import_calibre of a FIFO database", [&] {
    Answer answer = call("import_calibre", {{"path", (source_ / "calibre").string()}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, fifo.string() + " is not a regular file");
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  });
}

TEST(ProgressEvents, PayloadIsDoneThenTotal) {
  EXPECT_EQ(write_json(progress_json({3, 10})), R"({"done":3,"total":10})");
  EXPECT_EQ(write_json(progress_json({0, 0})), R"({"done":0,"total":0})");
  // The largest 64-bit unsigned value must come out digit for digit; passing through a double or a
  // signed integer would change it.
  EXPECT_EQ(write_json(progress_json({18446744073709551615ull, 18446744073709551615ull})),
            R"({"done":18446744073709551615,"total":18446744073709551615})");

  AppHandle app;
  std::vector<std::string> seen;
  app.set_event_sink([&](std::string_view name, const Json& payload) {
    seen.push_back(std::string(name) + " " + write_json(payload));
  });
  emit_backup_progress(app, 2, 3);
  emit_progress(app, kCalibreImportProgressEvent, 1, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{R"(backup-progress {"done":2,"total":3})",
                                            R"(calibre-import-progress {"done":1,"total":2})"}));
  AppHandle no_page;
  emit_backup_progress(no_page, 1, 1);  // no sink: dropped quietly
}

// How a job ends for ProgressEvents: on its completing step, short of it but
// successfully (finish() sends the held step), or with a failure (no finish()).
enum class Ending { completes, stops_short, fails };

// A job's steps as the page receives them through ProgressEvents, on a clock the test
// moves: `steps` steps of a job of that size, `apart` between two. The job's end is
// marked in the list by a step {0,0}, so what was sent after it shows.
std::vector<Progress> merged_steps(std::uint64_t steps, std::chrono::microseconds apart,
                                   Ending ending = Ending::completes) {
  AppHandle app;
  std::vector<Progress> seen;
  app.set_event_sink([&](std::string_view name, const Json& payload) {
    EXPECT_EQ(name, kBackupProgressEvent);
    seen.push_back(Progress{payload.at("done").get<std::uint64_t>(), payload.at("total").get<std::uint64_t>()});
  });
  auto now = std::chrono::steady_clock::time_point{};
  {
    // The clock reads `now` by reference, so each `now += apart` moves it. The object is destroyed
    // at the end of this block, after the marker is added, so a step sent by its destructor would
    // show behind the marker.
    ProgressEvents progress(app, kBackupProgressEvent, [&] { return now; });
    const bool completes = ending == Ending::completes;
    // A job that does not complete gets a total one above its last step, so no report looks like
    // the closing one: 5 steps run from 0 to 5 out of 6.
    const std::uint64_t total = completes ? steps : steps + 1;
    for (std::uint64_t done = 0; done <= steps; ++done) {
      if (done == total) break;
      progress(done, total);
      now += apart;
    }
    if (completes) progress(total, total);
    if (ending == Ending::stops_short) progress.finish();
    seen.push_back(Progress{0, 0});
  }
  return seen;
}

TEST(ProgressEvents, AJobOfManyStepsSendsAFewASecondAndAlwaysWhereItEnded) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    std::uint64_t steps;
    microseconds apart;
    Ending ending;
    std::size_t most;  // events at most
    std::size_t least;
  };
  // Where `most` and `least` are equal no step may be dropped: 5 steps make 6 reports, 0 to 5, and
  // 20 steps make 21.
  const Case cases[] = {
      // 100,000 books in 10 s: the burst, four a second, and the closing one.
      {"a long fast job", 100000, microseconds(100), Ending::completes, kProgressBurst + 4 * 10 + 1, 4 * 10},
      {"a short job: every step", 5, microseconds(100), Ending::completes, 6, 6},
      {"slow steps: every step", 20, microseconds(1000000), Ending::completes, 21, 21},
      {"a job that stops short: its last step sent when it finishes", 100000, microseconds(100), Ending::stops_short,
       kProgressBurst + 4 * 10 + 1, 4 * 10},
  };
  for (const Case& c : cases) {
    std::vector<Progress> seen = merged_steps(c.steps, c.apart, c.ending);
    ASSERT_FALSE(seen.empty()) << c.what;
    ASSERT_EQ(seen.back().total, 0u) << c.what << ": a step was sent after the job ended";
    seen.pop_back();
    EXPECT_LE(seen.size(), c.most) << c.what;
    EXPECT_GE(seen.size(), c.least) << c.what;
    ASSERT_FALSE(seen.empty()) << c.what;
    EXPECT_EQ(seen.front().done, 0u) << c.what;
    const std::uint64_t total = c.ending == Ending::completes ? c.steps : c.steps + 1;
    EXPECT_EQ(seen.back().done, c.steps) << c.what;
    EXPECT_EQ(seen.back().total, total) << c.what;
    // Strictly rising, so `finish()` may not repeat a step that was already sent.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].done, seen[i].done) << c.what;
  }
}

// A job that fails sends nothing after its failure: the step held back is dropped, and
// the page is left with the last step that was sent while the job still ran.
TEST(ProgressEvents, AJobThatFailsSendsNoStepAfterItsFailure) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    std::uint64_t steps;
    microseconds apart;
  };
  // 1,000 steps 100 microseconds apart last 0.1 s, which at four events a second earns less than
  // one beyond the burst, so the final step is still held back when the job fails. A second
  // between steps leaves nothing held.
  const Case cases[] = {
      {"a fast job that fails past its burst: steps were held back", 1000, microseconds(100)},
      {"a slow job that fails: nothing was held back", 5, microseconds(1000000)},
  };
  for (const Case& c : cases) {
    std::vector<Progress> seen = merged_steps(c.steps, c.apart, Ending::fails);
    ASSERT_GE(seen.size(), 2u) << c.what;
    EXPECT_EQ(seen.back().total, 0u) << c.what << ": a step was sent after the failure";
    seen.pop_back();
    for (const Progress& step : seen) EXPECT_LT(step.done, step.total) << c.what;
    if (c.apart < microseconds(1000)) {
      EXPECT_LT(seen.back().done, c.steps) << c.what << ": its last step should have been held back";
    } else {
      EXPECT_EQ(seen.back().done, c.steps) << c.what;
    }
  }
}

TEST(ProgressEvents, OnTheRealClockAMillionStepsSendABoundedNumber) {
  AppHandle app;
  std::vector<std::string> seen;
  app.set_event_sink([&](std::string_view, const Json& payload) { seen.push_back(write_json(payload)); });
  const auto start = std::chrono::steady_clock::now();
  {
    ProgressEvents progress(app, kCalibreImportProgressEvent);
    for (std::uint64_t done = 0; done <= 1000000; ++done) progress(done, 1000000);
  }
  // Measured from before the object is made until after it is gone, so the time allowed for is
  // never shorter than the time in which events could be sent. The added 1 is the closing step.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(static_cast<double>(seen.size()), kProgressBurst + kProgressPerSecond * seconds + 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), R"({"done":1000000,"total":1000000})");
}

}  // namespace
}  // namespace kesta::app::test
