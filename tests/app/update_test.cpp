// The updater against a real release server on 127.0.0.1 (tests/server/release_server.py)
// serving packages signed by Debian's minisign with a test key.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/child_process.h"
#include "app/update/updates.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/app/scoped_env.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/temp_folder.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;
using kesta::test::ScopedEnv;
using kesta::test::StandInServer;
using kesta::test::TempFolder;

// Connects an Updates object to the test server. publish() changes what is offered, call() runs a
// command, and the helpers then look at the requests made and the update held. app_ and call() are
// inherited.
class UpdateTest : public LibraryCommandsTest {
 protected:
  UpdateTest() {
    key_ = kesta::test::make_minisign_key(keys_.path(), "release");
    other_key_ = kesta::test::make_minisign_key(keys_.path(), "other");
    updates_ = std::make_shared<Updates>();
    env_.set("KESTA_UPDATE_ENDPOINT", server_.base() + "/latest.json");
    // The settings below carry the other key, while publish() signs with key_ by default. If the
    // environment did not win, ordinary packages would be refused.
    env_.set("KESTA_UPDATE_PUBKEY", key_.public_key_setting());
    // The built-in endpoint and key give way to the test's.
    updates_->settings = updater_settings_from(
        Json{{"endpoints", {"https://download.kesta.app/latest.json"}}, {"pubkey", other_key_.public_key_setting()}});
    // The version that offers are compared with: 1.4.0 counts as newer, 1.3.0 and 1.3.0-rc.2 do
    // not.
    updates_->running_version = "1.3.0";
    updates_->program = keys_ / "kesta";  // not a per-user installation
    // Counts restarts instead of ending the test process.
    updates_->restart = [this] { ++restarts_; };
    app_.manage(updates_);
  }

  fs::path www() const { return server_.folder() / "www"; }
  static std::string package_path(const std::string& version) { return "/kesta-" + version + ".tar.gz"; }
  static std::string package_bytes(const std::string& version) { return "package of " + version; }

  // Puts a package and the release JSON that offers it on the server.
  void publish(const std::string& version, const kesta::test::MinisignKeyFiles* signer = nullptr, bool tamper = false) {
    // The URL path starts with a slash, which substr(1) removes. Joining an absolute path to www()
    // would discard www() and write to the root folder.
    fs::path file = www() / package_path(version).substr(1);
    kesta::test::write_file(file, package_bytes(version));
    // Signed before any tampering, so a tampered package comes with a genuine signature over
    // different bytes. Without a signer the fixture's own key is used.
    std::string signature = kesta::test::minisign_signature(signer ? *signer : key_, file);
    if (tamper) kesta::test::write_file(file, package_bytes(version) + "!");
    Json release{{"version", version},
                 {"notes", "Better."},
                 {"url", server_.base() + package_path(version)},
                 {"signature", signature}};
    kesta::test::write_file(www() / "latest.json", release.dump());
  }

  // The status is Json rather than a number so that null can be sent as well, as after a step that
  // set an error.
  void set_status(const std::string& path, Json status) {
    server_.control("POST", "/_control/status", {{"path", path}, {"status", status}});
  }

  // The count covers the whole test, not one check: 1.4.0 stands at 1 after the first step below
  // and at 2 after the last.
  int requests_of(const std::string& path) const {
    int count = 0;
    for (const Json& asked : server_.requests()) count += asked == path;
    return count;
  }

  std::optional<std::string> held_version() {
    // The held update is shared with the updater, so it is read under the updater's own mutex. A
    // caller must not already hold that mutex.
    std::lock_guard lock(updates_->ready.mutex);
    if (!updates_->ready.held) return std::nullopt;
    return updates_->ready.held->release.version;
  }

  // The held package is the one published for its version.
  bool held_package_matches() {
    // Comparing with the bytes for the held version would reveal a new release description stored
    // beside an old package. With nothing held the result is false.
    std::lock_guard lock(updates_->ready.mutex);
    return updates_->ready.held &&
           updates_->ready.held->package == package_bytes(updates_->ready.held->release.version);
  }

  TempFolder keys_;
  StandInServer server_{"release_server.py"};
  ScopedEnv env_;
  // other_key_ plays two parts: the built-in key that must give way, and the signer of a package
  // that must be refused.
  kesta::test::MinisignKeyFiles key_, other_key_;
  std::shared_ptr<Updates> updates_;
  int restarts_ = 0;
};

TEST_F(UpdateTest, TheHeldUpdateFollowsTheEndpoint) {
  struct Step {
    const char* what;
    std::string offered;
    // Empty when the package is served normally.
    std::optional<int> package_status;  // the package's address answers this
    std::string answer;
    std::optional<std::string> held;
    // Versions left out are not checked, while a count of 0 asserts that the package was never
    // requested.
    std::map<std::string, int> downloads;  // package requests so far, by version
  };
  // The order matters, since each step starts from the update the one before left held. The failed
  // downloads of 1.6.0 leave 1.5.0-rc.1 in place, and the offer of 1.3.0 then empties it.
  const Step steps[] = {
      {"a newer release is downloaded",
       "1.4.0",
       {},
       R"({"version":"1.4.0","by_itself":false})",
       "1.4.0",
       {{"1.4.0", 1}}},
      {"the same version again downloads nothing",
       "1.4.0",
       {},
       R"({"version":"1.4.0","by_itself":false})",
       "1.4.0",
       {{"1.4.0", 1}}},
      {"another version replaces the held one",
       "1.5.0-rc.1",
       {},
       R"({"version":"1.5.0-rc.1","by_itself":false})",
       "1.5.0-rc.1",
       {{"1.4.0", 1}, {"1.5.0-rc.1", 1}}},
      {"a failed download keeps the held update",
       "1.6.0",
       500,
       "Download request failed with status: 500",
       "1.5.0-rc.1",
       {{"1.5.0-rc.1", 1}, {"1.6.0", 1}}},
      {"a download that is not found keeps it too",
       "1.6.0",
       404,
       "Download request failed with status: 404",
       "1.5.0-rc.1",
       {{"1.6.0", 2}}},
      {"the running version is not newer and empties it", "1.3.0", {}, "null", std::nullopt, {{"1.3.0", 0}}},
      {"an older version is not newer", "1.2.9", {}, "null", std::nullopt, {{"1.2.9", 0}}},
      {"a pre-release of the running version is older", "1.3.0-rc.2", {}, "null", std::nullopt, {}},
      {"after emptying, the same version downloads again",
       "1.4.0",
       {},
       R"({"version":"1.4.0","by_itself":false})",
       "1.4.0",
       {{"1.4.0", 2}}},
  };
  for (const Step& step : steps) {
    publish(step.offered);
    if (step.package_status) set_status(package_path(step.offered), *step.package_status);
    Answer answer = call("check_update");
    // Success is expected when nothing is held, where the answer is null, or when the answer is an
    // object. After a failed download 1.5.0-rc.1 is still held but the text is a sentence, so
    // failure is expected.
    EXPECT_EQ(answer.ok, step.held == std::nullopt || answer.text.starts_with("{")) << step.what;
    EXPECT_EQ(answer.text, step.answer) << step.what;
    EXPECT_EQ(held_version(), step.held) << step.what;
    // With nothing held there is no package to compare, and held_package_matches() would return
    // false.
    if (step.held) {
      EXPECT_TRUE(held_package_matches()) << step.what;
    }
    // Failures are not remembered: 1.6.0 is requested once for the 500 and again for the 404,
    // which makes 2.
    for (const auto& [version, count] : step.downloads) {
      EXPECT_EQ(requests_of(package_path(version)), count) << step.what << ": downloads of " << version;
    }
    if (step.package_status) set_status(package_path(step.offered), nullptr);
  }
}

TEST_F(UpdateTest, RefusedReleasesGiveTheirSentenceAndKeepTheHeldUpdate) {
  // An update is held first, so that every refusal below can be shown to leave it alone.
  publish("1.4.0");
  ASSERT_TRUE(call("check_update").ok);
  const std::string invalid = "the update server sent no valid release description";
  struct Case {
    const char* what;
    // Runs inside the loop, not while the table is built, so a case can build on files the case
    // before it left.
    std::function<void()> offer;
    std::string sentence;
    // Empty when the case makes no claim about requests.
    std::string never_asked;  // a path the updater must not ask for
  };
  const Case cases[] = {
      {"a package signed with another key", [&] { publish("1.5.0", &other_key_); },
       "The signature was created with a different key than the one provided", ""},
      {"a tampered package", [&] { publish("1.5.0", nullptr, true); }, "The signature verification failed", ""},
      {"a release JSON that is not JSON",
       [&] { kesta::test::write_file(www() / "latest.json", "<html>latest</html>"); }, invalid, ""},
      {"a version text that climbs out of its folder",
       [&] {
         // Publishing first makes the package, address and signature valid, so the version text
         // alone can cause the refusal.
         publish("1.5.0");
         Json release = Json::parse(kesta::test::read_file(www() / "latest.json"));
         release["version"] = "../../1.5.0";
         kesta::test::write_file(www() / "latest.json", release.dump());
       },
       invalid, package_path("1.5.0")},
      {"a version text with a slash and a line break",
       [&] {
         // Nothing is published here: the description left by the case above is edited again, and
         // its address still leads to the 1.5.0 package.
         Json release = Json::parse(kesta::test::read_file(www() / "latest.json"));
         release["version"] = "1.5.0/x\n";
         kesta::test::write_file(www() / "latest.json", release.dump());
       },
       invalid, package_path("1.5.0")},
      {"a release without the package's address",
       [&] {
         // Published afresh to get a valid version back, leaving the missing address as the one
         // fault.
         publish("1.5.0");
         Json release = Json::parse(kesta::test::read_file(www() / "latest.json"));
         release.erase("url");
         kesta::test::write_file(www() / "latest.json", release.dump());
       },
       invalid, package_path("1.5.0")},
      {"an endpoint that answers 404", [&] { fs::remove(www() / "latest.json"); }, invalid, ""},
  };
  for (const Case& c : cases) {
    server_.control("POST", "/_control/status", {{"path", "/none"}, {"status", nullptr}});
    c.offer();
    // The first two cases offer the same 1.5.0 path and download it, so the count is compared with
    // its value before the check rather than with zero.
    int asked_before = c.never_asked.empty() ? 0 : requests_of(c.never_asked);
    Answer answer = call("check_update");
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.text, c.sentence) << c.what;
    EXPECT_EQ(held_version(), "1.4.0") << c.what;
    EXPECT_TRUE(held_package_matches()) << c.what;
    if (!c.never_asked.empty()) {
      EXPECT_EQ(requests_of(c.never_asked), asked_before) << c.what;
    }
  }
}

TEST_F(UpdateTest, InstallUpdateInstallsNothingUnlessThereIsSomethingToInstall) {
  // No check_update comes first: install_update looks for a release itself, and the running
  // version is not newer.
  publish("1.3.0");
  EXPECT_EQ(call("install_update").text, "Kesta is up to date.");
  // This program is not installed for the user: nothing is installed, the update is
  // dropped, and the program keeps running.
  publish("1.4.0");
  Answer answer = call("install_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Kesta can only update itself when it was installed for this user.");
  EXPECT_EQ(held_version(), std::nullopt);
  EXPECT_EQ(restarts_, 0);
  // No endpoint configured: the updater's own sentence.
  updates_->settings.endpoint.clear();
  // The environment variable still names an endpoint, so this shows that the check reads the
  // settings made earlier and not the environment again.
  EXPECT_EQ(call("check_update").text, "Updater does not have any endpoints set.");
}

TEST(InstalledPerUser, OnlyAProgramInsideTheDataHomeBesideItsUninstallerCounts) {
  TempFolder home;
  fs::path data = home / "data";
  // The contents are placeholders; the cases differ in where the program lies and in what, if
  // anything, is called uninstall beside it.
  auto make_program = [](const fs::path& folder, bool uninstall_file) {
    fs::create_directories(folder);
    kesta::test::write_file(folder / "kesta", "program");
    if (uninstall_file) kesta::test::write_file(folder / "uninstall", "#!/bin/sh\n");
    return folder / "kesta";
  };
  fs::path installed = make_program(data / "Kesta" / "app", true);
  fs::path without_uninstall = make_program(data / "Kesta" / "bare", false);
  // "data2" begins with "data", so comparing the paths as plain text would wrongly take this
  // folder to be inside the data home.
  fs::path sibling = make_program(home / "data2" / "Kesta" / "app", true);
  fs::path folder_uninstall = make_program(data / "Kesta" / "odd", false);
  // Something named uninstall does exist here, so a test for mere existence would accept it.
  fs::create_directories(data / "Kesta" / "odd" / "uninstall");
  fs::path linked_uninstall = make_program(data / "Kesta" / "linked", false);
  // The link leads to a real uninstall file, so a check that follows links would accept it. The
  // link itself has to be examined.
  fs::create_symlink(data / "Kesta" / "app" / "uninstall", data / "Kesta" / "linked" / "uninstall");
  fs::path default_home = make_program(home / ".local" / "share" / "Kesta" / "app", true);

  struct Case {
    const char* what;
    // Empty means the variable is unset, which makes .local/share under HOME the data home.
    std::optional<std::string> xdg_data_home;
    fs::path program;
    bool per_user;
  };
  const Case cases[] = {
      {"inside XDG_DATA_HOME beside uninstall", data.string(), installed, true},
      {"XDG_DATA_HOME written with a trailing slash", data.string() + "/", installed, true},
      {"no uninstall beside it", data.string(), without_uninstall, false},
      {"a sibling folder whose name starts the same", data.string(), sibling, false},
      {"uninstall is a folder", data.string(), folder_uninstall, false},
      {"uninstall is a symbolic link", data.string(), linked_uninstall, false},
      {"the default ~/.local/share", std::nullopt, default_home, true},
      {"outside the default", std::nullopt, installed, false},
      {"the folder itself given as the data home's parent", (home / "data" / "Kesta" / "app" / "kesta").string(),
       installed, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("HOME", home.path().string());
    if (c.xdg_data_home) {
      env.set("XDG_DATA_HOME", *c.xdg_data_home);
    } else {
      // Unset explicitly, because a value from the environment of whoever runs the tests would
      // otherwise decide the result.
      env.unset("XDG_DATA_HOME");
    }
    // The same program can give both results: installed counts while XDG_DATA_HOME names data, but
    // not once the variable is unset and the data home becomes .local/share.
    EXPECT_EQ(installed_per_user(c.program), c.per_user) << c.what;
  }
}

// The install on request and at exit, on a real per-user installation made by
// scripts/install-user in a temporary home, updated to a package of the newer program
// (kesta-next) made by scripts/make-package.
class UpdateInstallTest : public UpdateTest {
 protected:
  // The base constructor has already prepared the server, keys and settings. HOME must be set
  // before install_old(), since the install goes into that home and app_folder() expects it there.
  UpdateInstallTest() {
    env_.set("HOME", home_.path().string());
    env_.unset("XDG_DATA_HOME");
    fs::create_directories(home_ / "tmp");
    // Gives the updater a temporary folder that starts empty, so the tests can count what it
    // writes there.
    env_.set("TMPDIR", (home_ / "tmp").string());
    install_old();
    // Replaces the base fixture's path, which is not a per-user installation, so that installing
    // becomes possible.
    updates_->program = app_folder() / "kesta";
    fs::path package = www() / package_path("1.4.0").substr(1);
    // Created here because publish(), which otherwise puts packages on the server, is not used:
    // its short text is no installable archive.
    fs::create_directories(www());
    EXPECT_EQ(run({source("scripts/make-package"), (fs::path(KESTA_BINARY_DIR) / "tests" / "kesta-next").string(),
                   package.string()}),
              0);
    Json release{{"version", "1.4.0"},
                 {"notes", ""},
                 {"url", server_.base() + package_path("1.4.0")},
                 {"signature", kesta::test::minisign_signature(key_, package)}};
    kesta::test::write_file(www() / "latest.json", release.dump());
  }

  static std::string source(const char* path) { return (fs::path(KESTA_SOURCE_DIR) / path).string(); }
  fs::path app_folder() const { return home_ / ".local" / "share" / "Kesta" / "app"; }

  // Gives -1 when there is no exit code, so comparing with 0 fails in that case as well.
  static int run(const std::vector<std::string>& argv) {
    auto code = platform::run_program(argv);
    return code ? *code : -1;
  }

  // A function of its own because fatal assertions need a void function and cannot stand in a
  // constructor. A failure leaves this function, but the constructor carries on.
  void install_old() {
    ASSERT_EQ(
        run({source("scripts/install-user"), "--program", (fs::path(KESTA_BINARY_DIR) / "app" / "kesta").string()}), 0);
    ASSERT_EQ(launcher_version(), "Kesta 1.3.0");
  }

  // What the launcher in ~/.local/bin starts says of itself.
  std::string launcher_version() const {
    fs::path out = home_ / "version.txt";
    std::string command = "'" + (home_ / ".local" / "bin" / "kesta").string() + "' --version > '" + out.string() + "'";
    // An empty text matches no expected version, so a launcher that fails shows up as a mismatch,
    // or as a reason to keep polling.
    if (std::system(command.c_str()) != 0) return "";
    std::string text = kesta::test::read_file(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Folders an install leaves beside the program when it was stopped.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // Lists whatever lies beside the app folder in its parent, so a finished install must leave
    // app alone there.
    for (const auto& entry : fs::directory_iterator(app_folder().parent_path())) {
      std::string name = entry.path().filename().string();
      if (name != "app") names.push_back(name);
    }
    return names;
  }

  TempFolder home_;
};

TEST_F(UpdateInstallTest, InstallUpdateReplacesTheProgramAndRestarts) {
  // One command does the whole path: no check was made before, so it finds, downloads and installs
  // 1.4.0 itself.
  Answer answer = call("install_update");
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(launcher_version(), "Kesta 1.4.0");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(held_version(), std::nullopt);
  // The package was written into a private folder of its own.
  std::vector<fs::path> staged;
  for (const auto& entry : fs::directory_iterator(home_ / "tmp")) staged.push_back(entry.path());
  // TMPDIR was empty before, so a single entry means one staging folder, which is still there
  // after the install.
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(staged[0].filename().string().starts_with("kesta-update-"));
  // The mask keeps the read, write and execute bits of owner, group and others. Equality with
  // owner_all means 0700: nobody but the owner gets in.
  EXPECT_EQ(fs::status(staged[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_regular_file(staged[0] / "Kesta-1.4.0-update.tar.gz"));
  // The updated installation is still a per-user one, and nothing newer is offered now
  // that it runs 1.4.0.
  EXPECT_TRUE(installed_per_user(updates_->program));
  // The test process was never replaced, so its version is raised by hand. The server still offers
  // 1.4.0, which is then no longer newer.
  updates_->running_version = "1.4.0";
  EXPECT_EQ(call("check_update").text, "null");
}

// by_itself is true here and false in UpdateTest, whose program is not installed per user.
TEST_F(UpdateInstallTest, AnUpdateHeldAtExitInstallsItselfSilently) {
  // While a check holds the update, the exit installs nothing and does not wait.
  ASSERT_EQ(call("check_update").text, R"({"version":"1.4.0","by_itself":true})");
  {
    // Plays a check in progress. The mutex is not recursive and this thread holds it, so
    // install_at_exit() must give up rather than wait. The block ends before held_version() locks
    // the same mutex.
    std::lock_guard busy(updates_->ready.mutex);
    install_at_exit(*updates_);
  }
  EXPECT_EQ(held_version(), "1.4.0");
  EXPECT_EQ(launcher_version(), "Kesta 1.3.0");

  install_at_exit(*updates_);
  // The update is no longer held as soon as the installer has been started, before the new program
  // is in place.
  EXPECT_EQ(held_version(), std::nullopt);
  // The installer runs on after the program has gone; wait for it.
  std::string version;
  // Waits up to 600 times 100 ms, about a minute.
  for (int i = 0; i < 600 && version != "Kesta 1.4.0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The launcher is tried once nothing but app is left in the folder, so a half-finished install
    // is not started.
    if (leftovers().empty()) version = launcher_version();
  }
  EXPECT_EQ(version, "Kesta 1.4.0");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // With nothing held, the exit writes nothing.
  std::size_t staged = std::distance(fs::directory_iterator(home_ / "tmp"), fs::directory_iterator());
  // The update was dropped above, so this call must return without adding another staging folder.
  install_at_exit(*updates_);
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "tmp"), fs::directory_iterator()), staged);
}

}  // namespace
}  // namespace kesta::app::test
