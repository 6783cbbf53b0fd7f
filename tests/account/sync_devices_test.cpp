// Sync between devices of one account: real libraries in temporary folders, each behind
// the program's own command dispatcher and sync pass, signed in to the stand-in server
// with a session of its own (the real Secret Service of tests/scripts/account.test holds
// the session of the device whose pass runs). Edits made through the commands on one
// device must reach the other after one pass each, conflicting edits must settle the
// same way everywhere, and the server's refusals and faults must end as statuses that
// lose nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "app/sync/account_download.h"
#include "core/sync/sync_exchange.h"
#include "app/shell/command_registry.h"
#include "app/shell/dispatcher.h"
#include "app/sync/sync_loop.h"
#include "app/sync/sync_state.h"
#include "core/crypto/sha256.h"
#include "core/files/read_file.h"
#include "core/sync/sync_log.h"
#include "core/sync/sync_meta_values.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/small_epub.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/stand_in_suite.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;
using kesta::test::StandInServer;

std::string file_sha(const fs::path& path) {
  auto sha = sha256_file_hex(path);
  return sha.ok() ? *sha : std::string("unreadable");
}

// One device: a library, its own application state and dispatcher, and its session.
class Device {
 public:
  Device(std::string session) : session_(std::move(session)) {
    fs::create_directories(folder_ / "books");
    fs::create_directories(folder_ / "covers");
    open();
  }
  ~Device() { app_.release_states(); }

  Answer call(std::string name, Json args = Json::object()) {
    return call_command(registry_, app_, pool_, std::move(name), std::move(args));
  }
  Json ok(std::string name, Json args = Json::object()) {
    Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer;
    return answer.ok && !answer.text.empty() ? answer.json() : Json();
  }

  // One sync pass with this device's session in the keychain.
  SyncStatus pass(PassLimits limits = {}) {
    EXPECT_TRUE(store_session(session_).ok());
    return run_sync_pass(app_, library_, limits);
  }
  std::string status_text(PassLimits limits = {}) { return write_json(sync_status_view(pass(limits))); }

  // The books as the page lists them, less what is this device's own: ids, paths and
  // the account's list of files not here; a cover as the SHA-256 of its image.
  Json books() {
    Json list = ok("list_books");
    Json out = Json::array();
    for (Json book : list) {
      book.erase("id");
      book.erase("elsewhere");
      if (book["cover_path"].is_string()) book["cover_path"] = file_sha(book["cover_path"].get<std::string>());
      Json files = Json::array();
      for (const Json& file : book["files"])
        files.push_back({file["sha256"], file["format"], file["size"], file_sha(file["path"].get<std::string>())});
      book["files"] = files;
      out.push_back(book);
    }
    std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["uuid"] < b["uuid"]; });
    return out;
  }
  Json collections() {
    Json out = Json::array();
    for (const Json& c : ok("list_collections")) {
      Json members = Json::array();
      for (const Json& id : c["book_ids"]) members.push_back(uuid_of(id.get<std::int64_t>()));
      std::sort(members.begin(), members.end());
      out.push_back({c["name"], members});
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::int64_t id_of(const std::string& uuid) {
    for (const Json& book : ok("list_books"))
      if (book["uuid"] == uuid) return book["id"].get<std::int64_t>();
    return -1;
  }
  std::string uuid_of(std::int64_t id) {
    for (const Json& book : ok("list_books"))
      if (book["id"] == id) return book["uuid"].get<std::string>();
    return "";
  }

  template <class F>
  auto with_library(F&& work) {
    auto lock = library_->lock();
    if (!lock.ok()) throw std::runtime_error(lock.error());
    return work(**lock);
  }
  std::string text_of(const std::string& sql) {
    return with_library([&](Library& library) { return kesta::test::text_of(library, sql); });
  }
  std::int64_t count(const std::string& sql) {
    return with_library([&](Library& library) { return kesta::test::count(library, sql); });
  }

  // Imports an EPUB made for the test; answers the book's id.
  std::int64_t import(const kesta::test::SmallEpub& epub) {
    kesta::test::write_small_epub(folder_ / "import.epub", epub);
    Json book = ok("import_book", {{"path", (folder_ / "import.epub").string()}});
    fs::remove(folder_ / "import.epub");
    return book.is_object() && book.contains("book") ? book["book"]["id"].get<std::int64_t>() : -1;
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  const fs::path& folder() const { return folder_.path(); }
  const std::string& session() const { return session_; }
  LibraryHandle library() const { return library_; }
  const AppHandle& app() const { return app_; }

 private:
  void open() {
    auto opened = open_library(folder_.path());
    if (!opened.ok()) throw std::runtime_error(opened.error().display());
    library_ = std::make_shared<Guarded<Library>>(std::move(opened).value());
    sync_ = std::make_shared<Sync>();
    app_.manage(sync_);
    app_.set_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + write_json(payload));
    });
    state_ = std::make_shared<AppState>(app_, plugin::MetadataLookup(std::string("unavailable")), library_);
    app_.manage(state_);
    registry_ = std::make_shared<CommandRegistry>();
    register_all_commands(*registry_);
  }

  kesta::test::TempFolder folder_;
  std::string session_;
  JobPool pool_{4};
  AppHandle app_;
  LibraryHandle library_;
  std::shared_ptr<Sync> sync_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<CommandRegistry> registry_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class SyncDevicesTest : public kesta::test::StandInSuite<> {
 protected:
  void SetUp() override {
    StandInSuite::SetUp();
    email_ = "reader" + std::to_string(++accounts_) + "@example.com";
  }
  void TearDown() override {
    (void)forget_session();
    server_->control("POST", "/_control/page", {{"items", nullptr}});
  }

  // A device signed in to this test's account.
  std::unique_ptr<Device> device() {
    Json made = server_->control("POST", "/_control/device", {{"email", email_}, {"name", "Device"}});
    auto made_device = std::make_unique<Device>(made["session"].get<std::string>());
    made_device->ok("set_keeps_all_books", {{"keep", true}});
    return made_device;
  }
  Json server_items() { return server_->control("GET", "/_control/items?email=" + email_); }
  std::vector<std::string> paths_asked() {
    std::vector<std::string> paths;
    for (const Json& request : server_->requests())
      paths.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    return paths;
  }

  static int accounts_;
  std::string email_;
};

int SyncDevicesTest::accounts_ = 0;

constexpr const char* kDone = R"({"state":"done")";

TEST_F(SyncDevicesTest, EditsOnOneDeviceAppearOnTheOtherAfterOnePassEach) {
  auto a = device();
  auto b = device();
  std::int64_t tea = a->import(
      {.title = "Tea", .authors = {"Ann Leaf"}, .cover_jpeg = "\xFF\xD8\xFF cover of tea", .body = "All about tea."});
  std::int64_t coffee = a->import({.title = "Coffee", .body = "All about coffee."});
  ASSERT_GT(tea, 0);
  a->ok("update_metadata", {{"id", tea},
                            {"patch",
                             {{"title", "Green Tea"},
                              {"authors", {"Ann Leaf", "Bo Brew"}},
                              {"tags", {"drinks"}},
                              {"series", "Cups"},
                              {"series_index", 2}}}});
  a->ok("set_starred", {{"id", tea}, {"starred", true}});
  a->ok("set_rating", {{"id", tea}, {"rating", 5}});
  a->ok("set_status", {{"id", coffee}, {"status", "reading"}});
  a->ok("set_position",
        {{"id", tea}, {"position", {{"chapter", "OEBPS/ch1.xhtml"}, {"offset", 40}, {"progress", 0.5}}}});
  a->ok("save_collection", {{"details", {{"name", "Morning"}, {"book_ids", {tea, coffee}}}}});
  a->ok("mark_series", {{"name", "Cups"}, {"starred", true}, {"status", "read"}});

  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->books(), a->books());
  EXPECT_EQ(b->collections(), a->collections());
  EXPECT_EQ(b->ok("series_marks"), a->ok("series_marks"));
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 2) << "keep-all-books fetched both files";
  EXPECT_TRUE(fs::is_empty(b->folder() / "downloads")) << "nothing left behind in downloads";

  // Back the other way: a title, a removal, a collection member leaving.
  std::string coffee_uuid = a->uuid_of(coffee);
  std::int64_t tea_b = b->id_of(a->uuid_of(tea));
  b->ok("update_metadata", {{"id", tea_b}, {"patch", {{"title", "Green Tea, Again"}}}});
  b->ok("remove_books", {{"ids", {b->id_of(coffee_uuid)}}});
  b->ok("save_collection", {{"id", 1}, {"details", {{"name", "Mornings"}, {"book_ids", {tea_b}}}}});
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(a->books(), b->books());
  EXPECT_EQ(a->books().size(), 1u);
  EXPECT_EQ(a->collections(), b->collections());

  // A restore on the device that did not remove it brings it back everywhere.
  a->ok("restore_books", {{"uuids", {coffee_uuid}}});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(a->books().size(), 2u);
  EXPECT_EQ(b->books(), a->books());
}

TEST_F(SyncDevicesTest, ConflictingEditsSettleByTheNewestStampAndOtherFieldsSurvive) {
  auto a = device();
  auto b = device();
  std::int64_t id = a->import({.title = "Shared"});
  a->pass();
  b->pass();
  std::int64_t id_b = b->id_of(a->uuid_of(id));
  ASSERT_GT(id_b, 0);

  // Both offline: the same field on both (b later), and a different field on each.
  a->ok("update_metadata", {{"id", id}, {"patch", {{"title", "Title from A"}}}});
  a->ok("set_rating", {{"id", id}, {"rating", 4}});
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  b->ok("update_metadata", {{"id", id_b}, {"patch", {{"title", "Title from B"}}}});
  b->ok("set_starred", {{"id", id_b}, {"starred", true}});
  // a's scan stamps its edits before b's.
  a->with_library([&](Library& library) { return sync::scan_local_changes(library, 1'000).ok(); });

  b->pass();
  a->pass();
  b->pass();
  Json books = a->books();
  EXPECT_EQ(b->books(), books);
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["metadata"]["title"], "Title from B");
  EXPECT_EQ(books[0]["rating"], 4);
  EXPECT_EQ(books[0]["starred"], true);
}

// A mark set through its command while the server holds a pass's answer, that answer
// bringing the other device's new title of the same book, so the pass writes the book's
// row from its entry: the mark stays beside the title and reaches the other device. The
// star, the status and the rating (the open book panel's, through set_rating as the
// cards' marks go through theirs), each set and then changed again.
TEST_F(SyncDevicesTest, AMarkSetWhileAPassesAnswerIsHeldOutlivesTheOtherDevicesEditOfTheBook) {
  auto a = device();
  auto b = device();
  std::int64_t id = a->import({.title = "Held"});
  a->pass();
  b->pass();
  std::int64_t id_b = b->id_of(a->uuid_of(id));
  ASSERT_GT(id_b, 0);
  auto sync_requests = [&] {
    std::size_t count = 0;
    for (const Json& request : server_->requests()) count += request["path"] == "/v1/sync";
    return count;
  };
  struct Mark {
    const char* command;
    const char* field;
    Json value;
  };
  const Mark marks[] = {{"set_starred", "starred", true},     {"set_status", "status", "reading"},
                        {"set_rating", "rating", 3},          {"set_starred", "starred", false},
                        {"set_status", "status", "finished"}, {"set_rating", "rating", 4}};
  int round = 0;
  for (const Mark& mark : marks) {
    const std::string title = "Retitled " + std::to_string(++round);
    SCOPED_TRACE(std::string(mark.command) + " " + write_json(mark.value));
    b->ok("update_metadata", {{"id", id_b}, {"patch", {{"title", title}}}});
    b->pass();

    const std::size_t before = sync_requests();
    server_->script({{"path", "/v1/sync"}, {"served", true}, {"delay", 2}, {"times", 1}});
    SyncStatus held;
    std::thread pass([&] { held = a->pass(); });
    const bool reached = kesta::test::eventually([&] { return sync_requests() > before; },
                                                 [](bool came) { return came; }, std::chrono::seconds(30));
    // The answer is made as the request comes and sent two seconds later.
    if (reached) a->ok(mark.command, {{"id", id}, {mark.field, mark.value}});
    pass.join();
    ASSERT_TRUE(reached) << "the pass's request reached the server";
    EXPECT_EQ(held.state, SyncStatus::State::Done);

    Json book = a->ok("get_book", {{"id", id}});
    EXPECT_EQ(book[mark.field], mark.value) << "the mark stays in the library";
    EXPECT_EQ(book["metadata"]["title"], title) << "the other device's title is applied too";
    a->pass();
    b->pass();
    EXPECT_EQ(a->ok("get_book", {{"id", id}})[mark.field], mark.value) << "the next pass keeps it";
    EXPECT_EQ(b->ok("get_book", {{"id", id_b}})[mark.field], mark.value) << "the other device has it";
  }
}

TEST_F(SyncDevicesTest, ABookTheOtherDeviceCannotMakeNeverTurnsIntoADeletion) {
  auto a = device();
  auto b = device();
  a->import({.title = "Kept"});
  a->pass();
  // Another device sends a book without a title.
  std::string body =
      R"({"account":null,"items":[{"fields":{"authors":[["Nobody"],5000],"rating":[6,5000]},"key":"00000000-0000-4000-8000-00000000abcd","kind":"book"}],"library":null,"since":0})";
  Json other = server_->control("POST", "/_control/device", {{"email", email_}, {"name", "Odd device"}});
  ASSERT_TRUE(store_session(other["session"].get<std::string>()).ok());
  ASSERT_TRUE(post_json("/v1/sync", other["session"].get<std::string>(), Json::parse(body)).ok());

  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  SyncStatus again = b->pass();
  EXPECT_EQ(again.note.value_or(""), "One book from another device is not complete yet and waits for the next sync.");
  EXPECT_EQ(b->books().size(), 1u);
  for (const Json& item : server_items())
    EXPECT_FALSE(item["key"] == "00000000-0000-4000-8000-00000000abcd" && item["field"] == "deleted")
        << "a device that never had the book sent its deletion";
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM sync_items WHERE dirty <> '[]'"), 0);
}

TEST_F(SyncDevicesTest, BothSidesOfflineThenARandomRunOfFiveHundredEditsConverge) {
  auto a = device();
  auto b = device();
  std::vector<std::string> titles;
  for (int i = 0; i < 6; ++i) a->import({.title = "Book " + std::to_string(i), .body = "Text " + std::to_string(i)});
  a->pass();
  b->pass();
  ASSERT_EQ(b->books().size(), 6u);

  std::mt19937 random(20261214);
  auto pick = [&](Device& d) {
    Json list = d.ok("list_books");
    if (list.empty()) return std::int64_t{-1};
    return list[random() % list.size()]["id"].get<std::int64_t>();
  };
  for (int edit = 0; edit < 500; ++edit) {
    Device& d = random() % 2 ? *a : *b;
    std::int64_t id = pick(d);
    switch (random() % 9) {
      case 0:
        if (id > 0) d.ok("update_metadata", {{"id", id}, {"patch", {{"title", "T" + std::to_string(random() % 50)}}}});
        break;
      case 1:
        if (id > 0) d.ok("set_starred", {{"id", id}, {"starred", random() % 2 == 0}});
        break;
      case 2:
        if (id > 0) d.ok("set_rating", {{"id", id}, {"rating", 1 + random() % 5}});
        break;
      case 3:
        if (id > 0) d.ok("set_status", {{"id", id}, {"status", random() % 2 ? "read" : "reading"}});
        break;
      case 4:
        if (id > 0)
          d.ok("update_metadata",
               {{"id", id},
                {"patch",
                 {{"tags", {"t" + std::to_string(random() % 4)}}, {"authors", {"A" + std::to_string(random() % 3)}}}}});
        break;
      case 5:
        if (id > 0 && random() % 4 == 0) d.ok("remove_books", {{"ids", {id}}});
        break;
      case 6: {
        Json removed = d.ok("removed_books");
        if (removed.is_array() && !removed.empty()) d.call("restore_books", {{"uuids", {removed[0]["uuid"]}}});
        break;
      }
      case 7:
        if (id > 0) d.ok("mark_series", {{"name", "S" + std::to_string(random() % 3)}, {"starred", random() % 2 == 0}});
        break;
      default:
        if (random() % 3 == 0) {
          d.status_text();
        }
        break;
    }
  }
  for (int round = 0; round < 3; ++round) {
    a->pass();
    b->pass();
  }
  EXPECT_EQ(a->books(), b->books());
  EXPECT_EQ(a->collections(), b->collections());
  EXPECT_EQ(a->ok("series_marks"), b->ok("series_marks"));
}

TEST_F(SyncDevicesTest, RefusalsAndBrokenAnswersEndAsStatusesAndTheNextPassLosesNothing) {
  struct Case {
    const char* label;
    Json script;
    std::string status;  // the status the pass ends in, as JSON
  };
  const Case cases[] = {
      {"cut mid-answer",
       {{"path", "/v1/sync"},
        {"status", 200},
        {"body", R"({"account":"x","library":"y","time":1,"items":[)"},
        {"cut_after", 20}},
       R"({"state":"failed","error":"Kesta's server gave an answer that makes no sense. Try again later."})"},
      {"500",
       {{"path", "/v1/sync"}, {"status", 500}, {"body", ""}},
       R"({"state":"failed","error":"Kesta's server did not accept this (500)."})"},
      {"clock",
       {{"path", "/v1/sync"}, {"status", 409}, {"body", R"({"error":"clock"})"}},
       R"({"state":"failed","error":"This computer's clock is wrong. Correct the date and time, and sync continues."})"},
      {"other account",
       {{"path", "/v1/sync"}, {"status", 409}, {"body", R"({"error":"other_account"})"}},
       R"({"state":"other_account"})"},
      {"answer without time",
       {{"path", "/v1/sync"},
        {"status", 200},
        {"body", R"({"account":"x","library":"y","items":[],"cursor":1,"more":false})"}},
       R"({"state":"failed","error":"Kesta's server gave an answer that makes no sense. Try again later."})"},
      {"a key twice",
       {{"path", "/v1/sync"},
        {"status", 200},
        {"body", R"({"account":"x","account":"x","library":"y","time":1,"items":[],"cursor":1,"more":false})"}},
       R"({"state":"failed","error":"Kesta's server gave an answer that makes no sense. Try again later."})"},
  };
  auto a = device();
  auto b = device();
  int n = 0;
  for (const Case& c : cases) {
    std::int64_t id = a->import({.title = std::string("Book ") + c.label, .body = c.label});
    a->ok("set_rating", {{"id", id}, {"rating", 1 + (n++ % 5)}});
    server_->script(c.script);
    std::string status = a->status_text();
    EXPECT_EQ(status.rfind(c.status, 0), 0u) << c.label << ": " << status;
    EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u) << c.label << ": the next pass goes through";
    EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u) << c.label;
    EXPECT_EQ(b->books(), a->books()) << c.label;
  }
}

TEST_F(SyncDevicesTest, ALibraryDeletedInTheAccountIsSentAgainOncePerPass) {
  auto a = device();
  a->import({.title = "Survivor", .body = "survives"});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  std::string library = a->text_of("SELECT value FROM sync_meta WHERE name = 'library'");
  Json fresh = server_->control("POST", "/_control/new_library", {{"email", email_}});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(a->text_of("SELECT value FROM sync_meta WHERE name = 'library'"), fresh["library"].get<std::string>());
  bool title_again = false;
  for (const Json& item : server_items()) title_again |= item["field"] == "title" && item["value"] == "Survivor";
  EXPECT_TRUE(title_again) << "every field was sent to the new library";

  // A server that says so for ever ends the pass instead of holding it.
  server_->clear_requests();
  server_->script({{"path", "/v1/sync"}, {"status", 409}, {"body", R"({"error":"new_library"})"}, {"times", 50}});
  EXPECT_EQ(a->status_text(), R"({"state":"failed","error":"The library in your Kesta Account was deleted."})");
  int asked = 0;
  for (const std::string& path : paths_asked()) asked += path == "POST /v1/sync";
  EXPECT_EQ(asked, 2) << "one reset, one more request";
}

TEST_F(SyncDevicesTest, AFullAccountAndAChangedFileAreNotesAndLaterFilesStillGo) {
  auto a = device();
  std::int64_t small = a->import({.title = "Small", .body = "s"});
  std::int64_t changed = a->import({.title = "Changed", .body = std::string(3000, 'c')});
  a->import({.title = "Large", .body = std::string(9000, 'l')});
  // The file of one book changes on disk behind the library's back.
  std::string path = a->ok("get_book", {{"id", changed}})["files"][0]["path"];
  { std::ofstream(path, std::ios::binary | std::ios::app) << "tampered"; }
  SyncStatus done = a->pass();
  EXPECT_EQ(done.state, SyncStatus::State::Done);
  EXPECT_EQ(done.note.value_or(""), "One file did not arrive whole and waits for the next sync.");
  Json items = server_items();
  int marks = 0;
  for (const Json& item : items) marks += item["field"].get<std::string>().starts_with("u:");
  EXPECT_EQ(marks, 2) << "the files before and after the changed one were uploaded";
  (void)small;

  auto b = device();
  server_->control("POST", "/_control/quota", {{"bytes", 10}});
  b->import({.title = "No room", .body = "none"});
  SyncStatus status = b->pass();
  EXPECT_EQ(status.note.value_or(""), "Your 10 GB are full. The newest files stay on this device only.");
  server_->control("POST", "/_control/quota", {{"bytes", 10'000'000'000}});
}

TEST_F(SyncDevicesTest, AnAccountFileOverTheDownloadLimitIsANoteAndTheOtherBooksStillCome) {
  auto a = device();
  std::int64_t first = a->import({.title = "Huge", .body = "h"});
  a->import({.title = "Fine", .body = "f"});
  a->pass();
  std::string huge_sha = a->ok("get_book", {{"id", first}})["files"][0]["sha256"];
  auto b = device();
  server_->script({{"method", "GET"},
                   {"path", "/v1/files/" + huge_sha},
                   {"status", 200},
                   {"body_size", kDownloadLimit + 1},
                   {"times", 1}});
  SyncStatus status = b->pass();
  EXPECT_EQ(status.state, SyncStatus::State::Done) << write_json(sync_status_view(status));
  EXPECT_EQ(status.note.value_or(""), "One file in your Kesta Account is larger than 95 MB and stays there.");
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 1) << "the book after the large one was fetched";
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files WHERE sha256 = '" + huge_sha + "'"), 0);
  EXPECT_TRUE(fs::is_empty(b->folder() / "downloads"));
  // Once the account serves the real file, the next pass fetches it.
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 2);
}

TEST_F(SyncDevicesTest, MergesInACircleAreBrokenOnEveryDeviceAlikeAndSyncGoesOn) {
  auto a = device();
  std::int64_t id = a->import({.title = "Alone"});
  a->pass();
  std::string uuid = a->uuid_of(id);
  std::string other_uuid = "00000000-0000-4000-8000-00000000beef";
  std::int64_t later =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      60'000;
  auto field = [&](Json value, std::int64_t stamp) { return Json::array({std::move(value), stamp}); };
  auto collection = [](int n) { return "00000000-0000-4000-8000-0000000000c" + std::to_string(n); };
  // Two books merged into each other, and three collections merged round in a circle
  // (the last one's name the newest).
  Json items = Json::array({{{"kind", "book"}, {"key", uuid}, {"fields", {{"into", field(other_uuid, later)}}}},
                            {{"kind", "book"},
                             {"key", other_uuid},
                             {"fields", {{"into", field(uuid, later)}, {"title", field("Other", later)}}}}});
  const char* names[] = {"One", "Two", "Three"};
  for (int n = 1; n <= 3; ++n)
    items.push_back(
        {{"kind", "collection"},
         {"key", collection(n)},
         {"fields", {{"name", field(names[n - 1], later + n)}, {"into", field(collection(n % 3 + 1), later)}}}});
  Json other = server_->control("POST", "/_control/device", {{"email", email_}, {"name", "Odd device"}});
  auto send = [&](Json items) {
    ASSERT_TRUE(store_session(other["session"].get<std::string>()).ok());
    auto posted =
        post_json("/v1/sync", other["session"].get<std::string>(),
                  Json{{"account", nullptr}, {"items", std::move(items)}, {"library", nullptr}, {"since", 0}});
    ASSERT_TRUE(posted.ok()) << posted.error();
  };
  send(items);

  testing::internal::CaptureStderr();
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  std::string cursor = a->text_of("SELECT value FROM sync_meta WHERE name = 'cursor'");
  auto b = device();
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  // The link back to the smallest key of each circle is set aside: the book this device
  // had stays itself with the other merged into it, and of the collections the third.
  Json books = a->books();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["uuid"], uuid);
  EXPECT_EQ(a->collections(), Json::parse(R"([["Three",[]]])"));
  EXPECT_EQ(b->books(), books);
  EXPECT_EQ(b->collections(), a->collections());

  // Later answers apply, and the circles are not noted again.
  send(Json::array({{{"kind", "book"}, {"key", uuid}, {"fields", {{"title", field("Renamed", later + 10)}}}}}));
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_NE(a->text_of("SELECT value FROM sync_meta WHERE name = 'cursor'"), cursor) << "the cursor moves on";
  EXPECT_EQ(a->books()[0]["metadata"]["title"], "Renamed");
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->books(), a->books());
  std::string noted = testing::internal::GetCapturedStderr();
  auto times = [&](const std::string& line) {
    std::size_t found = 0;
    for (std::size_t at = noted.find(line); at != std::string::npos; at = noted.find(line, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(times("sync: merges in a circle, the book " + uuid + " stays itself\n"), 2u) << noted;
  EXPECT_EQ(times("sync: merges in a circle, the collection " + collection(3) + " stays itself\n"), 2u) << noted;
  EXPECT_EQ(times("sync: merges in a circle"), 4u) << "once on each device: " << noted;
}

TEST_F(SyncDevicesTest, ACollectionWhoseNameComesInALaterAnswerIsNeverSentAsDeleted) {
  auto a = device();
  auto b = device();
  std::int64_t tea = a->import({.title = "Tea", .body = "tea"});
  a->ok("save_collection", {{"details", {{"name", "Morning"}, {"book_ids", {tea}}}}});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  a->import({.title = "Coffee", .body = "coffee"});
  a->ok("save_collection", {{"id", 1}, {"details", {{"name", "Mornings"}, {"book_ids", {tea}}}}});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  // One item per answer: the collection's member comes in the second answer, its new
  // name only in the fifth. The first pass of the other device ends after two answers,
  // as after a network failure, and an edit there makes the next pass scan the library.
  server_->control("POST", "/_control/page", {{"items", 1}});
  EXPECT_EQ(b->status_text({.row_cycles = 2}).rfind(R"({"state":"failed")", 0), 0u);
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM sync_items WHERE kind = 'collection' AND fields LIKE '%\"m:%'"), 1);
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM collections"), 0);
  std::string tea_uuid = a->uuid_of(tea);
  b->ok("set_starred", {{"id", b->id_of(tea_uuid)}, {"starred", true}});
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);

  Json expected = Json::array({Json::array({"Mornings", Json::array({tea_uuid})})});
  EXPECT_EQ(b->collections(), expected);
  EXPECT_EQ(a->collections(), expected) << "the collection survives on the device that made it";
  for (const Json& item : server_items())
    EXPECT_FALSE(item["kind"] == "collection" && item["field"] == "deleted") << "a deletion nobody made was sent";
  EXPECT_EQ(b->books(), a->books());
}

// What a pass tells the page: the books it made, changed or removed here, named by uuid
// in its "sync" events, and list_books answers those of them that still exist, each as
// the whole list shows it. A book the pass left alone is not named.
TEST_F(SyncDevicesTest, APassNamesTheBooksItChangedAndListBooksAnswersThem) {
  auto a = device();
  auto b = device();
  b->ok("set_keeps_all_books", {{"keep", false}});
  std::int64_t tea = a->import({.title = "Tea", .body = "tea"});
  std::int64_t coffee = a->import({.title = "Coffee", .body = "coffee"});
  a->import({.title = "Cocoa", .body = "cocoa"});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  (void)b->events();

  std::string tea_uuid = a->uuid_of(tea);
  std::string coffee_uuid = a->uuid_of(coffee);
  a->ok("update_metadata", {{"id", tea}, {"patch", {{"title", "Green Tea"}}}});
  a->ok("remove_books", {{"ids", {coffee}}});
  std::string mate_uuid = a->uuid_of(a->import({.title = "Mate", .body = "mate"}));
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);

  std::vector<std::string> named;
  int changed_events = 0;
  for (const std::string& event : b->events()) {
    auto payload = read_json(std::string_view(event).substr(std::string_view("sync ").size()));
    ASSERT_TRUE(payload.ok()) << event;
    if (!(*payload)["changed"].get<bool>()) continue;
    ++changed_events;
    ASSERT_TRUE(payload->contains("books")) << "the books are named: " << event;
    for (const Json& uuid : (*payload)["books"]) named.push_back(uuid.get<std::string>());
  }
  EXPECT_GE(changed_events, 1);
  std::sort(named.begin(), named.end());
  std::vector<std::string> expected{tea_uuid, coffee_uuid, mate_uuid};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected);

  Json whole = b->ok("list_books");
  Json expected_books = Json::array();
  for (const Json& book : whole)
    if (book["uuid"] == tea_uuid || book["uuid"] == mate_uuid) expected_books.push_back(book);
  ASSERT_EQ(expected_books.size(), 2u);
  EXPECT_EQ(b->ok("list_books", {{"uuids", {mate_uuid, coffee_uuid, "no-such-book", tea_uuid, mate_uuid}}}),
            expected_books)
      << "the books that exist, once each, in ascending id, as the whole list has them";
  EXPECT_EQ(b->ok("list_books", {{"uuids", Json::array()}}), Json::array());
}

// The files a pass fetches for a book from the account change that book's record alone:
// the event that follows names it, so the page reads it and not the whole list.
TEST_F(SyncDevicesTest, AnEventAfterABooksFilesArriveNamesThatBook) {
  auto a = device();
  auto b = device();
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  std::string tea_uuid = a->uuid_of(a->import({.title = "Tea", .body = "tea"}));
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  (void)b->events();
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 1) << "keep-all-books fetched the file";
  int naming_tea = 0;
  for (const std::string& event : b->events()) {
    auto payload = read_json(std::string_view(event).substr(std::string_view("sync ").size()));
    ASSERT_TRUE(payload.ok()) << event;
    if (!(*payload)["changed"].get<bool>()) continue;
    ASSERT_TRUE(payload->contains("books")) << "the books are named: " << event;
    for (const Json& uuid : (*payload)["books"]) EXPECT_EQ(uuid, tea_uuid) << event;
    if ((*payload)["books"] == Json::array({tea_uuid})) ++naming_tea;
    EXPECT_EQ((*payload)["collections"], false) << event;
    EXPECT_EQ((*payload)["series_marks"], false) << event;
  }
  EXPECT_GE(naming_tea, 2) << "the book's row, then its file";
}

// A merge made on another device: the event names the book merged away and the book it
// went into, which gained the merged one's star, so the page reads both; list_books then
// answers the survivor as the whole list has it.
TEST_F(SyncDevicesTest, AMergeReceivedNamesTheBookItWentInto) {
  auto a = device();
  auto b = device();
  std::int64_t tea = a->import({.title = "Tea", .body = "tea"});
  std::int64_t coffee = a->import({.title = "Coffee", .body = "coffee"});
  a->ok("set_starred", {{"id", coffee}, {"starred", true}});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  std::string tea_uuid = a->uuid_of(tea);
  std::string coffee_uuid = a->uuid_of(coffee);
  (void)b->events();

  std::int64_t later =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      60'000;
  Json other = server_->control("POST", "/_control/device", {{"email", email_}, {"name", "Odd device"}});
  ASSERT_TRUE(store_session(other["session"].get<std::string>()).ok());
  Json merge = {{"kind", "book"}, {"key", coffee_uuid}, {"fields", {{"into", Json::array({tea_uuid, later})}}}};
  ASSERT_TRUE(post_json("/v1/sync", other["session"].get<std::string>(),
                        Json{{"account", nullptr}, {"items", Json::array({merge})}, {"library", nullptr}, {"since", 0}})
                  .ok());
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);

  std::set<std::string> named;
  for (const std::string& event : b->events()) {
    auto payload = read_json(std::string_view(event).substr(std::string_view("sync ").size()));
    ASSERT_TRUE(payload.ok()) << event;
    if (!(*payload)["changed"].get<bool>()) continue;
    ASSERT_TRUE(payload->contains("books")) << "the books are named: " << event;
    for (const Json& uuid : (*payload)["books"]) named.insert(uuid.get<std::string>());
  }
  EXPECT_EQ(named, (std::set<std::string>{tea_uuid, coffee_uuid}));
  Json whole = b->ok("list_books");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]["uuid"], tea_uuid);
  EXPECT_EQ(whole[0]["starred"], true) << "the book it went into gained the star";
  EXPECT_EQ(b->ok("list_books", {{"uuids", {coffee_uuid, tea_uuid}}}), whole);
}

// Kills this process as it inserts a files row, before that row commits.
void kill_at_files_row(void*, int operation, const char*, const char* table, sqlite3_int64) {
  if (operation == SQLITE_INSERT && std::strcmp(table, "files") == 0) kill(getpid(), SIGKILL);
}

// The pass of a child process: started by the test below with the folder of a library,
// it runs passes over it until it is killed. Skipped in an ordinary run.
TEST(SyncChildPass, RunsPassesUntilKilled) {
  const char* folder = std::getenv("KESTA_TEST_CHILD_LIBRARY");
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of ThePassKilledMidwayLosesNothing";
  auto opened = open_library(folder);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  // Killed at a files row, the child has a few passes to get there.
  const bool killed_at_row = std::getenv("KESTA_TEST_CHILD_KILLED_AT_FILES_ROW") != nullptr;
  if (killed_at_row) sqlite3_update_hook(opened->conn.handle(), kill_at_files_row, nullptr);
  LibraryHandle library = std::make_shared<Guarded<Library>>(std::move(opened).value());
  AppHandle app;
  app.manage(std::make_shared<Sync>());
  for (int passes = 0; !killed_at_row || passes < 3; ++passes) run_sync_pass(app, library);
}

TEST_F(SyncDevicesTest, ThePassKilledMidwayLosesNothing) {
  // Where the child is killed: while the server holds back the reply to a request that
  // already took effect there.
  struct Case {
    const char* what;
    Json script;
    std::string asked;  // the request to wait for, "METHOD /path" or its beginning
  };
  const Case cases[] = {
      {"the first answer of the row exchange",
       {{"path", "/v1/sync"}, {"served", true}, {"delay", 30}, {"times", 1}},
       "POST /v1/sync"},
      {"an upload",
       {{"method", "PUT"}, {"path_prefix", "/v1/files/"}, {"served", true}, {"delay", 30}, {"times", 1}},
       "PUT /v1/files/"},
      {"a download",
       {{"method", "GET"}, {"path_prefix", "/v1/files/"}, {"served", true}, {"delay", 30}, {"times", 1}},
       "GET /v1/files/"},
  };
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    email_ = "killed" + std::to_string(++accounts_) + "@example.com";
    auto a = device();
    auto b = device();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 8; ++i)
      ids.push_back(a->import({.title = "Book " + std::to_string(i), .body = std::string(500 * i + 1, 'x')}));
    a->ok("save_collection", {{"details", {{"name", "Shelf"}, {"book_ids", {ids[0], ids[3]}}}}});
    // The device that gets killed: a when it sends, b (which has synced once) when it
    // fetches.
    bool fetching = std::string(c.asked).starts_with("GET");
    if (fetching) {
      a->pass();
      b->pass(PassLimits{.file_steps = 0});
    }
    Device& killed = fetching ? *b : *a;
    ASSERT_TRUE(store_session(killed.session()).ok());
    server_->clear_requests();
    server_->script(c.script);

    std::string library_env = "KESTA_TEST_CHILD_LIBRARY=" + killed.folder().string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      putenv(library_env.data());
      execl(self, self, "--gtest_filter=SyncChildPass.RunsPassesUntilKilled", static_cast<char*>(nullptr));
      _exit(127);
    }
    bool reached = false;
    for (int wait = 0; wait < 600 && !reached; ++wait) {
      for (const std::string& path : paths_asked()) reached = reached || path.starts_with(c.asked);
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached) << "the child never sent " << c.asked;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    server_->clear_requests();

    EXPECT_EQ(killed.text_of("PRAGMA integrity_check"), "ok");
    // What a download cut off by a kill leaves behind goes once it is surely dead.
    fs::create_directories(killed.folder() / "downloads");
    fs::path leftover = killed.folder() / "downloads" / "cut-off";
    { std::ofstream(leftover) << "part"; }
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(3));
    // Started again, the device finishes what the killed pass began, and both devices agree.
    EXPECT_EQ(killed.status_text().rfind(kDone, 0), 0u);
    EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
    EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
    EXPECT_EQ(a->books().size(), 8u);
    EXPECT_EQ(b->books(), a->books());
    EXPECT_EQ(b->collections(), a->collections());
    EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 8);
    EXPECT_EQ(a->count("SELECT COUNT(*) FROM sync_items WHERE dirty <> '[]'"), 0);
    for (const Device* d : {a.get(), b.get()})
      if (fs::exists(d->folder() / "downloads"))
        for (const auto& entry : fs::directory_iterator(d->folder() / "downloads"))
          ADD_FAILURE() << "left in downloads: " << entry.path();
  }
}

// A download killed after it took its name in books/ and before its files row
// committed (the child is killed as it inserts the row) leaves no file there that no row
// names once the library opens again; the next pass fetches it whole.
TEST_F(SyncDevicesTest, ADownloadKilledBeforeItsRowLeavesNoFileAtTheNextOpening) {
  auto a = device();
  auto b = device();
  a->import({.title = "Fetched", .body = "the book the other device fetches"});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  b->pass(PassLimits{.file_steps = 0});
  ASSERT_EQ(b->count("SELECT COUNT(*) FROM books"), 1);
  ASSERT_EQ(b->count("SELECT COUNT(*) FROM files"), 0);
  ASSERT_TRUE(store_session(b->session()).ok());

  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string library_env = "KESTA_TEST_CHILD_LIBRARY=" + b->folder().string();
  std::string kill_env = "KESTA_TEST_CHILD_KILLED_AT_FILES_ROW=1";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    putenv(library_env.data());
    putenv(kill_env.data());
    execl(self, self, "--gtest_filter=SyncChildPass.RunsPassesUntilKilled", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";

  auto reopened = open_library(b->folder());
  ASSERT_TRUE(reopened.ok()) << reopened.error().display();
  EXPECT_EQ(kesta::test::count(*reopened, "SELECT COUNT(*) FROM files"), 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(b->folder() / "books"))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << "a file no row names";
  EXPECT_FALSE(fs::exists(b->folder() / kUnfinishedRestoreMark));

  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(b->books(), a->books());
}

// The files in a device's downloads folder now.
std::vector<fs::path> downloads_of(const Device& device) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(device.folder() / "downloads", error)) found.push_back(entry.path());
  return found;
}

// Waits (with room for a loaded machine) until a download has written into the device's
// downloads folder; answers the file.
std::optional<fs::path> wait_for_download(const Device& device) {
  for (int wait = 0; wait < 1200; ++wait) {
    if (std::vector<fs::path> found = downloads_of(device); !found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// A pass killed while a book's file is arriving leaves the part it wrote in downloads/;
// the library's next opening removes it, and the next pass fetches the file whole.
TEST_F(SyncDevicesTest, ADownloadCutOffByAKillIsGoneWhenTheLibraryOpensAgain) {
  auto a = device();
  auto b = device();
  a->import({.title = "Cut off", .body = std::string(4000, 'c')});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  b->pass(PassLimits{.file_steps = 0});
  ASSERT_EQ(b->count("SELECT COUNT(*) FROM files"), 0);
  ASSERT_TRUE(store_session(b->session()).ok());
  server_->script({{"method", "GET"}, {"path_prefix", "/v1/files/"}, {"served", true}, {"hold_after", 64}});

  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string library_env = "KESTA_TEST_CHILD_LIBRARY=" + b->folder().string();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    putenv(library_env.data());
    execl(self, self, "--gtest_filter=SyncChildPass.RunsPassesUntilKilled", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<fs::path> part = wait_for_download(*b);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  server_->control("POST", "/_control/release");
  ASSERT_TRUE(part) << "the child never began the download";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(fs::exists(*part)) << "the kill left the part it wrote";

  auto reopened = open_library(b->folder());
  ASSERT_TRUE(reopened.ok()) << reopened.error().display();
  EXPECT_EQ(downloads_of(*b), std::vector<fs::path>{}) << "nothing is left in downloads at the opening";
  EXPECT_TRUE(fs::is_directory(b->folder() / "downloads")) << "the folder itself stays";

  server_->clear_requests();
  EXPECT_EQ(b->status_text().rfind(kDone, 0), 0u);
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(b->books(), a->books());
}

// At a pass's start the downloads folder keeps only the files a transfer is writing: a
// book's download running beside the pass goes on and ends stored, and what an earlier
// transfer left is removed.
TEST_F(SyncDevicesTest, APassRemovesFromDownloadsOnlyWhatNoTransferWrites) {
  auto a = device();
  auto b = device();
  a->import({.title = "Arriving", .body = std::string(4000, 'a')});
  EXPECT_EQ(a->status_text().rfind(kDone, 0), 0u);
  b->pass(PassLimits{.file_steps = 0});
  Json listed = b->ok("list_books");
  ASSERT_EQ(listed.size(), 1u);
  const std::int64_t id = listed[0]["id"].get<std::int64_t>();
  ASSERT_EQ(b->count("SELECT COUNT(*) FROM files"), 0);
  ASSERT_TRUE(store_session(b->session()).ok());
  server_->clear_requests();
  server_->script({{"method", "GET"}, {"path_prefix", "/v1/files/"}, {"served", true}, {"hold_after", 64}});

  Answer downloaded;
  std::thread transfer([&] { downloaded = b->call("download_book", {{"id", id}}); });
  std::optional<fs::path> arriving = wait_for_download(*b);
  // Left by a transfer that failed or was cut off, moments ago.
  fs::path leftover = b->folder() / "downloads" / (std::string(64, 'd') + "-left");
  if (arriving) {
    std::ofstream(leftover) << "part";
  }
  SyncStatus status = arriving ? b->pass(PassLimits{.file_steps = 0}) : SyncStatus{};
  std::vector<fs::path> during = downloads_of(*b);
  server_->control("POST", "/_control/release");
  transfer.join();
  ASSERT_TRUE(arriving) << "the download never began";
  EXPECT_EQ(status.state, SyncStatus::State::Done);
  EXPECT_EQ(during, std::vector<fs::path>{*arriving}) << "the pass keeps the file being written, and only it";

  EXPECT_TRUE(downloaded.ok) << downloaded;
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(downloads_of(*b), std::vector<fs::path>{});
  EXPECT_EQ(b->books(), a->books());
}

}  // namespace
}  // namespace kesta::app::test
