/*
 * Checks how calibre-debug and the calibre-bridge plugin are found, how the bridge is loaded, and
 * what is reported when that fails. The tests go from the parts to the whole: the two searches,
 * then load_calibre_bridge and load_plugin, and last prepare_metadata_lookup, which yields either
 * a loaded plugin or a sentence saying why there is none. Environment variables steer the
 * searches, so the tests set or unset them before the call. Failures are compared as the text of
 * display_plugin_error, so a change of wording there breaks tests here.
 */
#include "plugin/metadata_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta::plugin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

// No leading slash: joining an absolute path to a folder with / would drop the folder and point at
// the real /Applications.
constexpr const char* kMacPath = "Applications/calibre.app/Contents/MacOS/calibre-debug";

// Holds the five required keys and ends in a newline, so a case can append further lines, such as
// a description.
std::string bridge_manifest(std::string_view id) {
  return "id = \"" + std::string(id) +
         "\"\nname = \"Calibre bridge\"\nversion = \"1.0\"\nruntime = \"subprocess\"\nentry = \"bridge.py\"\n";
}

// Covers the searched places that no environment variable can move. Calibre in one of them is
// found before PATH is reached.
bool fixed_place_has_calibre() {
  for (const char* path : {"/Applications/calibre.app/Contents/MacOS/calibre-debug", "/opt/calibre/calibre-debug",
                           "/usr/bin/calibre-debug", "/usr/local/bin/calibre-debug"}) {
    if (fs::exists(path)) return true;
  }
  return false;
}

TEST(FindCalibreDebug, ChosenPathDecidesWithoutSearching) {
  TempFolder temp;
  write_file(temp / "home" / kMacPath, "#!/bin/sh\n");
  write_file(temp / "tools" / "calibre-debug", "#!/bin/sh\n");
  fs::create_directories(temp / "a-folder");
  ScopedEnv env;
  // Calibre is present under this HOME, so the nullopt results below show that a bad chosen path
  // does not fall back to the search.
  env.set("HOME", (temp / "home").string());

  env.set("KESTA_CALIBRE_DEBUG", (temp / "tools" / "calibre-debug").string());
  EXPECT_EQ(find_calibre_debug(), temp / "tools" / "calibre-debug");
  // A folder or a missing file finds nothing, even with calibre in a searched place.
  env.set("KESTA_CALIBRE_DEBUG", (temp / "a-folder").string());
  EXPECT_EQ(find_calibre_debug(), std::nullopt);
  env.set("KESTA_CALIBRE_DEBUG", (temp / "missing").string());
  EXPECT_EQ(find_calibre_debug(), std::nullopt);
  // Empty is the same as unset: the search runs.
  env.set("KESTA_CALIBRE_DEBUG", "");
  EXPECT_EQ(find_calibre_debug(), temp / "home" / kMacPath);
  env.unset("KESTA_CALIBRE_DEBUG");
  EXPECT_EQ(find_calibre_debug(), temp / "home" / kMacPath);
}

TEST(FindCalibreDebug, PlacesAreTriedInOrderWithPathLast) {
  ScopedEnv env;
  // The candidates are listed whether or not they exist, so made-up folders are enough here and
  // the result does not depend on the machine.
  env.set("HOME", "/home/reader").set("ProgramFiles", "/pf").set("ProgramFiles(x86)", "/pf86");
  // PATH is split at the colon and each part gets the bare program name, so /first becomes
  // /first/calibre-debug, in PATH order.
  env.set("LOCALAPPDATA", "/local").set("PATH", "/first:/second");
  EXPECT_EQ(
      calibre_debug_candidates(),
      (std::vector<fs::path>{"/Applications/calibre.app/Contents/MacOS/calibre-debug",
                             "/home/reader/Applications/calibre.app/Contents/MacOS/calibre-debug",
                             "/opt/calibre/calibre-debug", "/usr/bin/calibre-debug", "/usr/local/bin/calibre-debug",
                             "/pf/Calibre2/calibre-debug.exe", "/pf86/Calibre2/calibre-debug.exe",
                             "/local/Calibre2/calibre-debug.exe", "/first/calibre-debug", "/second/calibre-debug"}));
  // An unset variable drops its own entries rather than leaving a path with an empty front, so
  // only the four fixed places stay.
  env.unset("HOME").unset("ProgramFiles").unset("ProgramFiles(x86)").unset("LOCALAPPDATA").unset("PATH");
  EXPECT_EQ(calibre_debug_candidates(), (std::vector<fs::path>{"/Applications/calibre.app/Contents/MacOS/calibre-debug",
                                                               "/opt/calibre/calibre-debug", "/usr/bin/calibre-debug",
                                                               "/usr/local/bin/calibre-debug"}));
}

TEST(FindCalibreDebug, AFolderOnPathDoesNotCount) {
  // A calibre in a fixed place would be returned before PATH is looked at, and the expectation
  // below could not hold.
  if (fixed_place_has_calibre()) GTEST_SKIP() << "calibre is installed in a place searched before PATH";
  TempFolder temp;
  fs::create_directories(temp / "first" / "calibre-debug");  // a folder of that name
  write_file(temp / "second" / "calibre-debug", "#!/bin/sh\n");
  ScopedEnv env;
  // The chosen path must be unset or it would decide alone, and HOME leads nowhere so that a
  // calibre in the user's own Applications folder is not found first.
  env.unset("KESTA_CALIBRE_DEBUG").set("HOME", (temp / "no-home").string());
  // The folder comes first, so a check for mere existence would stop there and return the wrong
  // entry.
  env.set("PATH", (temp / "first").string() + ":" + (temp / "second").string());
  EXPECT_EQ(find_calibre_debug(), temp / "second" / "calibre-debug");
}

TEST(FindCalibreBridge, PluginsDirFirstThenTheProgramsOwnFolder) {
  TempFolder temp;
  fs::create_directories(temp / "plugins-dir" / "calibre-bridge");  // no manifest there
  write_file(temp / "resources" / "plugins" / "calibre-bridge" / "kesta-plugin.toml",
             bridge_manifest("calibre-bridge"));
  ScopedEnv env;
  env.set("KESTA_PLUGINS_DIR", (temp / "plugins-dir").string());
  // A calibre-bridge folder without a manifest is passed over, not reported, and the search moves
  // on to plugins/calibre-bridge under the resources folder.
  EXPECT_EQ(find_calibre_bridge(temp / "resources"), temp / "resources" / "plugins" / "calibre-bridge");
  // With a manifest in both places the plugins folder wins, so the manifest alone made the
  // difference.
  write_file(temp / "plugins-dir" / "calibre-bridge" / "kesta-plugin.toml", bridge_manifest("calibre-bridge"));
  EXPECT_EQ(find_calibre_bridge(temp / "resources"), temp / "plugins-dir" / "calibre-bridge");
  env.unset("KESTA_PLUGINS_DIR");
  // With neither the variable nor a resources folder there is no place left to look.
  EXPECT_EQ(find_calibre_bridge(std::nullopt), std::nullopt);
}

TEST(LoadCalibreBridge, ReadyBridgeGetsItsDataFolderEnvironmentAndTimeOut) {
  TempFolder temp;
  fs::path bridge = temp / "calibre-bridge";
  write_file(bridge / "kesta-plugin.toml", bridge_manifest("calibre-bridge"));
  // The calibre path is only handed on to the plugin's environment; loading succeeds whether or
  // not that file exists.
  auto loaded = load_calibre_bridge(bridge, temp / "library", "/usr/bin/calibre-debug");
  ASSERT_TRUE(loaded.ok()) << display_plugin_error(loaded.error());
  // The first star takes the pointer out of the result, the second follows it to the plugin.
  const LoadedPlugin& plugin = **loaded;
  EXPECT_EQ(plugin.folder, bridge);
  EXPECT_EQ(plugin.timeout, std::chrono::seconds(90));
  // Nothing above made this folder or its parents, so its presence shows that loading created it
  // inside the library.
  fs::path data = temp / "library" / "plugin-data" / "calibre-bridge";
  EXPECT_TRUE(fs::is_directory(data));
  // Asserted, not expected, because the next lines index into the list. The order of the two
  // entries is part of the check.
  ASSERT_EQ(plugin.env.size(), 2u);
  EXPECT_EQ(plugin.env[0], (std::pair<std::string, std::string>{"KESTA_PLUGIN_DATA", data.string()}));
  EXPECT_EQ(plugin.env[1], (std::pair<std::string, std::string>{"KESTA_CALIBRE_DEBUG", "/usr/bin/calibre-debug"}));
}

TEST(LoadCalibreBridge, AnotherPluginsManifestIsRefusedBeforeAnythingIsCreated) {
  TempFolder temp;
  fs::path bridge = temp / "calibre-bridge";
  // The id differs from the wanted one in capitals only, so the comparison has to respect case.
  write_file(bridge / "kesta-plugin.toml", bridge_manifest("Calibre-Bridge"));
  auto loaded = load_calibre_bridge(bridge, temp / "library", "/usr/bin/calibre-debug");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(display_plugin_error(loaded.error()),
            "manifest error: expected the calibre-bridge plugin in " + bridge.string());
  EXPECT_FALSE(fs::exists(temp / "library" / "plugin-data"));
}

TEST(LoadCalibreBridge, ADataFolderThatIsALinkIsRefusedWithOneIoPrefix) {
  TempFolder temp;
  fs::path bridge = temp / "calibre-bridge";
  write_file(bridge / "kesta-plugin.toml", bridge_manifest("calibre-bridge"));
  fs::create_directories(temp / "library" / "plugin-data");
  fs::create_directories(temp / "elsewhere");
  // The link leads to a real folder, so a check that follows links would take it for a valid data
  // folder. The link itself has to be noticed.
  fs::create_directory_symlink(temp / "elsewhere", temp / "library" / "plugin-data" / "calibre-bridge");
  auto loaded = load_calibre_bridge(bridge, temp / "library", "/usr/bin/calibre-debug");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(display_plugin_error(loaded.error()),
            "io error: " + (temp / "library" / "plugin-data" / "calibre-bridge").string() +
                " is not a folder of the library");
  // Refusing is not enough: nothing may have been written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

TEST(LoadPlugin, UnreadableAndNonUtf8ManifestsAreIoErrors) {
  TempFolder temp;
  auto missing = load_plugin(temp / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(display_plugin_error(missing.error()), "io error: No such file or directory (os error 2)");
  // The byte 0xFF never occurs in UTF-8, so the text is turned down as unreadable before any TOML
  // fault is considered.
  write_file(temp / "bad" / "kesta-plugin.toml", "id = \"\xff\"\n");
  auto bad = load_plugin(temp / "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(display_plugin_error(bad.error()), "io error: stream did not contain valid UTF-8");
}

TEST(LoadPlugin, ManifestsOverTheCapOrNotFilesAreRefusedUnread) {
  TempFolder temp;
  const std::string minimal = bridge_manifest("calibre-bridge");
  const std::string too_large = "manifest error: kesta-plugin.toml is larger than 64 KiB";
  struct Case {
    std::string name;
    // Returns void because ASSERT_EQ, used in the pipe case, leaves the function with a plain
    // return.
    std::function<void(const fs::path&)> make;
    std::string expected;  // empty: it loads
  };
  const Case cases[] = {
      // Of a size nobody could read at start-up: a sparse file takes no disk.
      {"sparse 616 MB",
       [&](const fs::path& file) {
         // The file starts with a valid manifest, so size is the only reason to refuse it.
         // Shifting 616 left by 20 gives 645,922,816 bytes.
         write_file(file, minimal);
         fs::resize_file(file, std::uintmax_t{616} << 20);
       },
       too_large},
      {"repeated lines one byte over",
       [&](const fs::path& file) {
         // The loop stops at or just past the cap, and the resize then cuts or pads to one byte
         // over it. The tail is a comment in both cases, so the text is still valid TOML.
         std::string text = minimal;
         while (text.size() < kManifestSizeLimit) text += "# a comment line, repeated\n";
         text.resize(kManifestSizeLimit + 1, '#');
         write_file(file, text);
       },
       too_large},
      {"exactly at the cap",
       [&](const fs::path& file) {
         // Steps of two bytes stop one or two short of the cap. The resize adds at most one '#',
         // and the newline written last brings the file to exactly the cap, which must still load.
         std::string text = minimal;
         while (text.size() + 2 < kManifestSizeLimit) text += "#\n";
         text.resize(kManifestSizeLimit - 1, '#');
         write_file(file, text + "\n");
       },
       ""},
      // A pipe in its place would hold the start-up until someone wrote to it.
      {"a pipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       "io error: kesta-plugin.toml is not a file"},
  };
  for (const Case& c : cases) {
    fs::path folder = temp / c.name;
    // mkfifo makes no parent folders, so the folder has to exist before the case puts anything in
    // it.
    fs::create_directories(folder);
    c.make(folder / "kesta-plugin.toml");
    auto loaded = load_plugin(folder);
    if (c.expected.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a good result.
      EXPECT_TRUE(loaded.ok()) << c.name << ": " << display_plugin_error(loaded.error());
    } else {
      ASSERT_FALSE(loaded.ok()) << c.name;
      EXPECT_EQ(display_plugin_error(loaded.error()), c.expected) << c.name;
    }
  }
}

// One row of the table for prepare_metadata_lookup: what is in place beforehand and what must come
// out.
struct LookupCase {
  bool calibre;
  std::string manifest;  // empty: no bridge folder
  std::string expected;  // empty: the bridge loads
};

TEST(PrepareMetadataLookup, SentenceOrBridgeAndTheStandardErrorLine) {
  TempFolder temp;
  write_file(temp / "tools" / "calibre-debug", "#!/bin/sh\n");
  // Each step of the preparation fails in turn: no calibre, no bridge, a foreign id, a forbidden
  // description, and then none. The first row has a good bridge, so only calibre can be at fault
  // there.
  const LookupCase cases[] = {
      {false, bridge_manifest("calibre-bridge"), "Install Calibre (calibre-ebook.com) to look up metadata and covers."},
      {true, "", "The Calibre bridge plugin is missing from this build."},
      {true, bridge_manifest("other"),
       "Could not load the Calibre bridge: manifest error: expected the calibre-bridge plugin in " +
           (temp / "plugins" / "calibre-bridge").string()},
      {true, bridge_manifest("calibre-bridge") + "description = \"Will strip DRM\"\n",
       "Could not load the Calibre bridge: policy rejected plugin: plugin advertises prohibited "
       "DRM-circumvention functionality ('strip drm'); Kesta does not support removing or bypassing DRM"},
      {true, bridge_manifest("calibre-bridge"), ""},
  };
  for (const LookupCase& c : cases) {
    // Leftovers would spoil the next row: the bridge of the first would hide the missing one of
    // the second.
    fs::remove_all(temp / "plugins");
    fs::remove_all(temp / "library");
    if (!c.manifest.empty()) write_file(temp / "plugins" / "calibre-bridge" / "kesta-plugin.toml", c.manifest);
    ScopedEnv env;
    // A chosen path that does not exist finds nothing and stops the search, so a calibre installed
    // on the machine cannot upset the first row.
    env.set("KESTA_CALIBRE_DEBUG", (temp / "tools" / (c.calibre ? "calibre-debug" : "missing")).string());
    env.set("KESTA_PLUGINS_DIR", (temp / "plugins").string());
    testing::internal::CaptureStderr();
    MetadataLookup lookup = prepare_metadata_lookup(temp / "library", std::nullopt);
    // Ends the capture before any assertion can leave the test, so later output to standard error
    // is not swallowed.
    std::string written = testing::internal::GetCapturedStderr();
    if (c.expected.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const LoadedPlugin>>(lookup));
      EXPECT_EQ(written, "");
      EXPECT_TRUE(fs::is_directory(temp / "library" / "plugin-data" / "calibre-bridge"));
    } else {
      // Asserted first because std::get throws when the variant holds the other type.
      ASSERT_TRUE(std::holds_alternative<std::string>(lookup)) << c.expected;
      EXPECT_EQ(std::get<std::string>(lookup), c.expected);
      EXPECT_EQ(written, "metadata lookup unavailable: " + c.expected + "\n");
      // Every kind of failure in the table has to come before the data folder is made.
      EXPECT_FALSE(fs::exists(temp / "library" / "plugin-data"));
    }
  }
}

}  // namespace
}  // namespace kesta::plugin
