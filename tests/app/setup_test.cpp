/*
 * Runs setup() on a library in a temporary folder and checks what it leaves behind: folders and
 * database, the states in the app handle, the calls made to the host, and the error when start-up
 * ends early. setup() gets the library's place from the environment, not as an argument, so a test
 * sets KESTA_LIBRARY before it starts anything. SetupRun::run() then passes a host that records
 * its calls in the fixture, where the test compares them. The test of a refusing host calls
 * setup() itself.
 */
#include "app/shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/sync/sync_state.h"
#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;

// Members are destroyed in reverse order, so `temp` has to stay first: the folder then outlives
// the environment that points into it and the app handle.
struct SetupRun {
  TempFolder temp;
  ScopedEnv env;
  AppHandle app;
  std::vector<std::string> steps;
  std::vector<fs::path> allowed;
  std::vector<std::optional<fs::path>> thumbnail_folders;

  // The Calibre path leads to nothing, so the lookup is unavailable even where Calibre is
  // installed. KESTA_FULL_COVERS is unset because a value inherited from the developer's shell
  // would change the thumbnail results.
  SetupRun() {
    env.set("XDG_DATA_HOME", (temp / "share").string()).set("XDG_CACHE_HOME", (temp / "cache").string());
    env.set("KESTA_CALIBRE_DEBUG", (temp / "no-calibre").string()).unset("KESTA_FULL_COVERS");
  }
  // Runs before any member is destroyed, so the states go while their library folder still exists.
  ~SetupRun() { app.release_states(); }

  Result<void, std::string> run() {
    SetupHost host;
    host.allow_asset_folder = [this](const fs::path& folder,
                                     const std::optional<fs::path>& thumbnails) -> Result<void, std::string> {
      allowed.push_back(folder);
      thumbnail_folders.push_back(thumbnails);
      return {};
    };
    // Notes what the handle holds at the moment of the call, which is how the order inside setup()
    // becomes visible afterwards. An empty library handle leaves out the ", library open" ending.
    host.start_sync_loop = [this](const AppHandle& handle, const LibraryHandle& library) {
      steps.push_back(std::string("loop with Sync ") + (handle.try_sync() ? "managed" : "missing") + ", AppState " +
                      (handle.try_app_state() ? "managed" : "missing") + (library ? ", library open" : ""));
    };
    // Nothing may return between these two calls: googletest allows one capture of stderr at a
    // time, and an open one would abort the next run().
    testing::internal::CaptureStderr();
    auto result = setup(app, host);
    stderr_text = testing::internal::GetCapturedStderr();
    return result;
  }
  std::string stderr_text;
};

TEST(Setup, OpensTheLibraryAndManagesTheStatesInOrder) {
  SetupRun s;
  fs::path library = s.temp / "library";
  s.env.set("KESTA_LIBRARY", library.string());
  auto done = s.run();
  ASSERT_TRUE(done.ok()) << done.error();
  // Comparing the whole vector also proves that the host was asked exactly once.
  EXPECT_EQ(s.allowed, std::vector<fs::path>{library / "covers"});
  EXPECT_EQ(s.thumbnail_folders, std::vector<std::optional<fs::path>>{library / "thumbnails"});
  EXPECT_TRUE(fs::is_directory(library / "books"));
  EXPECT_TRUE(fs::is_directory(library / "covers"));
  EXPECT_TRUE(fs::is_regular_file(library / "kesta.db"));
  EXPECT_FALSE(fs::exists(library / "plugin-data"));
  // Sync is managed before the loop starts; AppState only after.
  EXPECT_EQ(s.steps, std::vector<std::string>{"loop with Sync managed, AppState missing, library open"});
  std::shared_ptr<AppState> state = s.app.try_app_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(std::get<std::string>(state->metadata_lookup),
            "Install Calibre (calibre-ebook.com) to look up metadata and covers.");
  EXPECT_EQ(s.stderr_text,
            "metadata lookup unavailable: Install Calibre (calibre-ebook.com) to look up metadata and covers.\n");
  EXPECT_EQ(sync_status_snapshot(*s.app.sync()), SyncStatus::unavailable());
  // Declared after `s` and `state`, so the lock is given up before the fixture releases the
  // states.
  auto locked = state->library_handle->lock();
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ((*locked)->folder, library);
}

TEST(Setup, FullCoversAskedByTheEnvironmentKeepNoScaledCovers) {
  SetupRun s;
  s.env.set("KESTA_LIBRARY", (s.temp / "library").string()).set("KESTA_FULL_COVERS", "1");
  auto done = s.run();
  ASSERT_TRUE(done.ok()) << done.error();
  // One entry holding nullopt, not an empty list: the host is still asked about the covers, only
  // without a thumbnail folder.
  EXPECT_EQ(s.thumbnail_folders, std::vector<std::optional<fs::path>>{std::nullopt});
}

TEST(Setup, ALibraryFolderThatIsAFileEndsStartUp) {
  SetupRun s;
  test::write_file(s.temp / "a-file", "not a folder");
  s.env.set("KESTA_LIBRARY", (s.temp / "a-file").string());
  auto done = s.run();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "io error: Not a directory (os error 20)");
  EXPECT_TRUE(s.steps.empty());
  EXPECT_FALSE(s.app.try_app_state());
}

// The library's own folders and files are refused as links, whatever they lead to, before
// anything is made or written through them; the library folder itself may be a link.
TEST(Setup, LinksInPlaceOfTheLibrarysOwnEntriesEndStartUpAndWriteNothingOutside) {
  struct Case {
    std::string entry;
    bool dangling;  // the link leads to a path that does not exist
  };
  const Case cases[] = {
      {"thumbnails", false},
      {"kesta.db", true},
      {"kesta.db-wal", true},
      {"kesta.db-shm", true},
      {"covers", false},
      {"books", false},
      {"books", true},
      {"downloads", false},
      {"plugin-data", false},
      {"kindle.json", true},
      {"kesta-before-sync.db", true},
      {".restore-unfinished", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + (c.dangling ? " (dangling)" : ""));
    SetupRun s;
    fs::path library = s.temp / "library";
    fs::path outside = s.temp / "outside";
    fs::create_directories(library);
    fs::create_directories(outside);
    // Either way a write through the link shows up in `outside`. With {"kesta.db", true}, creating
    // the database would make outside/target; with {"covers", false}, a cover would land directly
    // in `outside`.
    fs::path target = c.dangling ? outside / "target" : outside;
    fs::create_symlink(target, library / c.entry);
    s.env.set("KESTA_LIBRARY", library.string());
    auto done = s.run();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), (library / c.entry).string() +
                                " is a symbolic link. Kesta keeps its library's own files and folders inside the "
                                "library folder: put the real file or folder there in place of the link.");
    // The streamed path is evaluated only when the check fails, so the iterator is never
    // dereferenced on an empty folder.
    EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
    // exists() follows links, so a dangling kesta.db counts as absent as long as its target was
    // not made.
    EXPECT_FALSE(fs::exists(library / "kesta.db"));
    EXPECT_FALSE(s.app.try_app_state());
  }
}

TEST(Setup, ALibraryFolderThatIsALinkOpens) {
  SetupRun s;
  fs::create_directories(s.temp / "real");
  fs::create_symlink(s.temp / "real", s.temp / "library");
  s.env.set("KESTA_LIBRARY", (s.temp / "library").string());
  auto done = s.run();
  ASSERT_TRUE(done.ok()) << done.error();
  // Looked up under `real`, which shows that the files went through the link and did not replace
  // it.
  EXPECT_TRUE(fs::is_regular_file(s.temp / "real" / "kesta.db"));
  EXPECT_TRUE(fs::is_directory(s.temp / "real" / "covers"));
}

// run() can't serve here, since its host accepts every folder.
TEST(Setup, ARefusedAssetFolderEndsStartUpWithTheHostsError) {
  SetupRun s;
  s.env.set("KESTA_LIBRARY", (s.temp / "library").string());
  SetupHost host;
  host.allow_asset_folder = [](const fs::path&, const std::optional<fs::path>&) -> Result<void, std::string> {
    return fail(std::string("the asset scope cannot allow this path"));
  };
  host.start_sync_loop = [](const AppHandle&, const LibraryHandle&) {};
  auto done = setup(s.app, host);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "the asset scope cannot allow this path");
  // The host is asked before the books folder is made, so a refusal leaves none behind.
  EXPECT_FALSE(fs::exists(s.temp / "library" / "books"));
}

}  // namespace
}  // namespace kesta::app
