/*
 * Tests the sync status events, the server clock offset and the loop that runs sync passes on a
 * thread of its own. The event tests build a Recorder, drive sync through its app handle and
 * compare the texts it collected; taking them empties the list, so a comparison covers what was
 * emitted since the last take. The two tests of pacing and failure give the loop a pass written
 * here, while the last two call the real sync_pass directly with a keychain class from this file
 * and a library in a temporary folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/account/credentials.h"
#include "app/sync/sync_loop.h"
#include "app/sync/sync_state.h"
#include "core/json/json.h"
#include "core/store/library.h"
#include "tests/support/temp_folder.h"

namespace kesta::app {
namespace {

using namespace std::chrono_literals;

// An application whose events are recorded as compact JSON texts.
struct Recorder {
  AppHandle app;
  std::mutex mutex;
  std::vector<std::string> events;

  Recorder() {
    // The sink keeps a pointer to this recorder, and the lock lets one thread emit while another
    // takes the events.
    app.set_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(std::string(name) + " " + write_json(payload));
    });
    app.manage(std::make_shared<Sync>());
  }
  // app is declared first and so destroyed last, after the mutex and the list its sink uses.
  // Releasing the states in the destructor body happens while both still exist.
  ~Recorder() { app.release_states(); }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    // Swapping in an empty list under the lock puts an event either in this take or in the next,
    // never in both.
    return std::exchange(events, {});
  }
};

TEST(SyncStatus, JsonFormsOfTheSixStates) {
  EXPECT_EQ(write_json(sync_status_view(SyncStatus::unavailable())), R"({"state":"unavailable"})");
  EXPECT_EQ(write_json(sync_status_view(SyncStatus::off())), R"({"state":"off"})");
  EXPECT_EQ(write_json(sync_status_view(SyncStatus::other_account())), R"({"state":"other_account"})");
  EXPECT_EQ(write_json(sync_status_view(SyncStatus::working(1, 3))), R"({"state":"working","file":1,"of":3})");
  // A missing note is written as null, so the key is there with or without a note.
  EXPECT_EQ(write_json(sync_status_view(SyncStatus::done(5, std::nullopt))), R"({"state":"done","at":5,"note":null})");
  EXPECT_EQ(
      write_json(sync_status_view(SyncStatus::failed("Kesta's server refused the connection. Try again in a while."))),
      R"({"state":"failed","error":"Kesta's server refused the connection. Try again in a while."})");
}

TEST(SetSyncStatus, EmitsOnlyWhenTheStatusChangesOrDataChanged) {
  Recorder r;
  // Three calls give two events: the first changes the status, the second repeats it and is
  // dropped, and the third repeats it too but reports changed data.
  set_sync_status(r.app, SyncStatus::off(), false);
  set_sync_status(r.app, SyncStatus::off(), false);
  set_sync_status(r.app, SyncStatus::off(), true);
  EXPECT_EQ(r.taken(), (std::vector<std::string>{R"(sync {"status":{"state":"off"},"changed":false})",
                                                 R"(sync {"status":{"state":"off"},"changed":true})"}));
  // Progress numbers are part of the comparison: 0 of 0 and 1 of 3 are both "working", yet each
  // gives an event.
  set_sync_status(r.app, SyncStatus::working(0, 0), false);
  set_sync_status(r.app, SyncStatus::working(1, 3), false);
  EXPECT_EQ(r.taken().size(), 2u);
  set_sync_status(r.app, SyncStatus::done(9, std::nullopt), false);
  set_sync_status(r.app, SyncStatus::done(9, std::nullopt), false);
  // The same time with a note differs from the same time without one, so this is the second event
  // of the three calls.
  set_sync_status(r.app, SyncStatus::done(9, std::string("One file is larger than 95 MB and stays on this device.")),
                  false);
  EXPECT_EQ(
      r.taken(),
      (std::vector<std::string>{
          R"(sync {"status":{"state":"done","at":9,"note":null},"changed":false})",
          R"(sync {"status":{"state":"done","at":9,"note":"One file is larger than 95 MB and stays on this device."},"changed":false})"}));
  EXPECT_EQ(sync_status_snapshot(*r.app.sync()).note, "One file is larger than 95 MB and stays on this device.");
}

TEST(PublishChangedBooks, NamesTheBooksOnlyWhenAllCanBeNamedWithinTheLimit) {
  // The repeated name counts each time: the case at the limit expects every copy in the event, so
  // duplicates are not merged before counting.
  std::vector<std::string> most(kNamedBooksLimit, "u");
  std::vector<std::string> too_many(kNamedBooksLimit + 1, "u");
  struct Case {
    const char* what;
    // Filled in order: the books, whether some changed books cannot be named, whether collections
    // changed, whether series marks changed.
    sync::ChangedBooks books;
    const char* named;  // what follows "changed":true: "" when the page reads everything, null for the long list
  };
  // This text depends on the limit, so it is built here; a case whose named is null picks it up
  // below.
  const std::string most_named = ",\"books\":" + write_json(Json(most));
  const Case cases[] = {
      {"two books", {{"a", "b"}, false}, R"(,"books":["a","b"],"collections":false,"series_marks":false)"},
      {"no book (collections or marks changed)",
       {{}, false, true, true},
       R"(,"books":[],"collections":true,"series_marks":true)"},
      {"two books and the collections",
       {{"a", "b"}, false, true, false},
       R"(,"books":["a","b"],"collections":true,"series_marks":false)"},
      {"books merged: not all can be named", {{"a"}, true, true, false}, ""},
      {"as many as the limit", {most, false}, nullptr},
      {"more than the limit", {too_many, false}, ""},
  };
  for (const Case& c : cases) {
    Recorder r;
    // publish_changed_books repeats the current status in its event, so a known one is set first
    // and its own event is taken away.
    set_sync_status(r.app, SyncStatus::done(9, std::nullopt), false);
    (void)r.taken();
    publish_changed_books(r.app, c.books);
    std::vector<std::string> events = r.taken();
    ASSERT_EQ(events.size(), 1u) << c.what;
    std::string start = R"(sync {"status":{"state":"done","at":9,"note":null},"changed":true)";
    // With an empty named the event ends right after "changed":true, without the books,
    // collections or series_marks keys. For the books a and b, all three stand between that and
    // the closing brace.
    std::string named = c.named ? c.named : most_named + R"(,"collections":false,"series_marks":false)";
    EXPECT_EQ(events[0], start + named + "}") << c.what;
  }
}

TEST(ServerNow, FollowsTheDeviceClockPlusTheOffset) {
  Sync sync;
  auto device = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Before any adjustment the server time must lie between two readings of the device clock, which
  // means an offset of zero.
  std::int64_t before = device();
  std::int64_t now = server_now(sync);
  EXPECT_GE(now, before);
  EXPECT_LE(now, device());
  // adjust_clock takes a server time, not an offset. A time 60,000 ms ahead should leave that
  // lead; the lower bound allows one second for time passing between the clock readings.
  adjust_clock(sync, server_now(sync) + 60'000);
  std::int64_t ahead = server_now(sync) - device();
  EXPECT_GE(ahead, 59'000);
  EXPECT_LE(ahead, 60'000);
}

// A pass that counts its runs and, while `hold` is set, waits for the test to let it end.
struct GatedPass {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool hold = true;

  // started goes up before the wait, so it counts passes that have begun, not ended. Waiting gives
  // up the mutex, which lets the test count, notify and release meanwhile. Once released, later
  // passes run straight through.
  void run() {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [this] { return !hold; });
  }
  // Returns false on timeout. A pass that began before this call counts too, because the condition
  // is checked before waiting.
  bool wait_started(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return started >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return started;
  }
};

TEST(SyncLoop, NotificationsDuringAPassGiveExactlyOneMorePass) {
  Recorder r;
  GatedPass pass;
  // The null library is harmless here because the pass ignores its arguments. The lambda refers to
  // pass, which is declared before loop and so outlives it.
  auto loop = SyncLoop::start(
      r.app, nullptr, [&](const AppHandle&, const LibraryHandle&) { pass.run(); }, SyncLoopTiming{10min, 10ms});
  // The first pass runs at start, without any notification.
  ASSERT_TRUE(pass.wait_started(1, 30s));
  // The first pass is still held inside run(), so these three notifications arrive during it and
  // must merge into one further pass.
  for (int i = 0; i < 3; ++i) r.app.sync()->notify.notify();
  pass.release();
  ASSERT_TRUE(pass.wait_started(2, 30s));
  // No third pass: the loop now waits for a notification (or ten minutes).
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pass.count(), 2);
  // Merging must not swallow later notifications: one sent while the loop is idle starts the third
  // pass.
  r.app.sync()->notify.notify();
  EXPECT_TRUE(pass.wait_started(3, 30s));
  loop->stop();
}

TEST(SyncLoop, AFailedPassIsReportedAndTheLoopGoesOn) {
  Recorder r;
  std::atomic<int> runs = 0;
  // Capturing begins before the loop starts, because its very first pass is the one that fails and
  // writes the message.
  testing::internal::CaptureStderr();
  auto loop = SyncLoop::start(
      r.app, nullptr,
      [&](const AppHandle&, const LibraryHandle&) {
        if (++runs == 1) throw std::runtime_error("no network");
      },
      SyncLoopTiming{10min, 10ms});
  // Without a notification the second pass could be ten minutes away. The polling below gives up
  // after 3000 waits of 10 ms, about 30 seconds.
  r.app.sync()->notify.notify();
  for (int i = 0; i < 3000 && runs < 2; ++i) std::this_thread::sleep_for(10ms);
  loop->stop();
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_GE(runs.load(), 2);
  // The message is checked in two pieces, which leaves open what stands between "task " and
  // "panicked".
  EXPECT_NE(written.find("sync stopped: task "), std::string::npos) << written;
  EXPECT_NE(written.find(" panicked with message \"no network\"\n"), std::string::npos) << written;
}

// A keychain that holds nothing: signed out.
class EmptyStore final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>, platform::StoreFailure> read(std::string_view, std::string_view) override {
    // A successful read that found nothing, unlike the failure LockedStore returns.
    return std::optional<std::string>();
  }
  Result<void, platform::StoreFailure> write(std::string_view, std::string_view, std::string_view) override {
    return fail(platform::StoreFailure{platform::StoreFailure::Kind::failed, "read-only"});
  }
  Result<bool, platform::StoreFailure> remove(std::string_view, std::string_view) override { return false; }
};

TEST(SyncLoop, ThePassWithoutASessionPublishesUnavailableAndAsksNobody) {
  Recorder r;
  ScopedCredentialStore store(std::make_shared<EmptyStore>());
  kesta::test::TempFolder folder;
  LibraryHandle library = std::make_shared<Guarded<Library>>(std::move(open_library(folder.path()).value()));
  // Starts from a different status so that the first pass makes a change; a repeated status would
  // give no event.
  set_sync_status(r.app, SyncStatus::off(), false);
  r.taken();
  sync_pass(r.app, library);
  EXPECT_EQ(r.taken(), (std::vector<std::string>{R"(sync {"status":{"state":"unavailable"},"changed":false})"}));
  // The second pass reaches the same status, so nothing is emitted.
  sync_pass(r.app, library);
  EXPECT_TRUE(r.taken().empty());
  // Switched off, the pass says so without looking for a session.
  ASSERT_TRUE(library->lock().value()->conn.execute("INSERT INTO sync_meta VALUES ('off', 'yes')").ok());
  sync_pass(r.app, library);
  EXPECT_EQ(r.taken(), (std::vector<std::string>{R"(sync {"status":{"state":"off"},"changed":false})"}));
}

// A keychain whose session lies in a locked keyring: a look finds it locked; reading it
// would ask the user, writing or deleting it would change it.
class LockedStore final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>, platform::StoreFailure> read(std::string_view, std::string_view) override {
    // Counts the attempt before failing, so the test notices a read even if the pass ignores its
    // failure.
    ++asked;
    return fail(platform::StoreFailure{platform::StoreFailure::Kind::locked, "left locked"});
  }
  Result<void, platform::StoreFailure> write(std::string_view, std::string_view, std::string_view) override {
    ++changed;
    return {};
  }
  Result<bool, platform::StoreFailure> remove(std::string_view, std::string_view) override {
    ++changed;
    return true;
  }
  Result<platform::QuietRead, platform::StoreFailure> read_quietly(std::string_view, std::string_view) override {
    // Reports the lock without touching either counter, so a pass may call this freely.
    return platform::QuietRead{platform::QuietRead::State::locked, {}};
  }
  int asked = 0;
  int changed = 0;
};

TEST(SyncLoop, ThePassWithTheSessionLockedAwayWaitsAsksNobodyAndKeepsIt) {
  Recorder r;
  auto locked = std::make_shared<LockedStore>();
  ScopedCredentialStore store(locked);
  kesta::test::TempFolder folder;
  LibraryHandle library = std::make_shared<Guarded<Library>>(std::move(open_library(folder.path()).value()));
  set_sync_status(r.app, SyncStatus::off(), false);
  r.taken();
  // Two passes give one event because the second finds the status unchanged. A locked keychain has
  // its own state, apart from the "unavailable" of an empty one.
  for (int pass = 0; pass < 2; ++pass) sync_pass(r.app, library);
  EXPECT_EQ(r.taken(), (std::vector<std::string>{R"(sync {"status":{"state":"keyring_locked"},"changed":false})"}));
  EXPECT_EQ(locked->asked, 0) << "the loop never makes the keyring ask";
  EXPECT_EQ(locked->changed, 0) << "nor deletes or replaces the session";
}

}  // namespace
}  // namespace kesta::app
