/*
 * Pins down how manifest text becomes a PluginManifest, how faults in it are worded, and which
 * plugins the policy turns away. The parser tests feed text to parse_manifest and, for bad input,
 * go through manifest_error to compare the message. The policy tests skip the parser and build
 * manifests in memory with manifest_with before calling check_policy. Much of the wording is
 * compared exactly, down to carets and final newlines, so a change of message text has to be made
 * in both places.
 */
#include "plugin/plugin_manifest.h"

#include <gtest/gtest.h>

#include "plugin/plugin_policy.h"

namespace kesta::plugin {
namespace {

// The five required keys and nothing more. The final newline lets a test append further lines.
constexpr const char* kMinimal =
    "id = \"calibre-bridge\"\nname = \"Calibre bridge\"\nversion = \"1.0\"\nruntime = \"subprocess\"\nentry = "
    "\"bridge.py\"\n";

// Returns the bare message without the prefix that display_plugin_error adds. Text that parses
// after all is recorded as a failure and gives an empty string, so error() is not read from a good
// result. EXPECT is used because ASSERT cannot return from a function with a value.
std::string manifest_error(std::string_view text) {
  auto parsed = parse_manifest(text);
  EXPECT_FALSE(parsed.ok()) << text;
  if (parsed.ok()) return {};
  EXPECT_EQ(parsed.error().kind, PluginError::Kind::Manifest);
  return parsed.error().text;
}

TEST(PluginManifest, MinimalManifestHasNoOptionalParts) {
  auto parsed = parse_manifest(kMinimal);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed->id, "calibre-bridge");
  EXPECT_EQ(parsed->name, "Calibre bridge");
  EXPECT_EQ(parsed->version, "1.0");
  EXPECT_EQ(parsed->runtime, PluginRuntime::Subprocess);
  EXPECT_EQ(parsed->entry, "bridge.py");
  // Absent keys stay apart from empty ones: optional texts have no value, while the two lists are
  // simply empty.
  EXPECT_FALSE(parsed->author.has_value());
  EXPECT_FALSE(parsed->description.has_value());
  EXPECT_TRUE(parsed->capabilities.empty());
  EXPECT_TRUE(parsed->network_allow.empty());
}

TEST(PluginManifest, FullManifestKeepsEveryField) {
  // The last lines add an unknown key and an unknown table. Both must be ignored, so a manifest
  // with keys this parser does not know still loads.
  auto parsed = parse_manifest(std::string(kMinimal) +
                               "author = \"A\"\ndescription = \"Looks things up\"\n"
                               "capabilities = [\"cover-fetch\", \"metadata-read\", \"cover-fetch\"]\n"
                               "network_allow = [\"b.example\", \"a.example\"]\n"
                               "future_key = 3\n[extra]\nnested = true\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed->author, "A");
  EXPECT_EQ(parsed->description, "Looks things up");
  // A set in the enumeration's order, whatever the file's order and repeats.
  EXPECT_EQ(parsed->capabilities, (std::vector<Capability>{Capability::MetadataRead, Capability::CoverFetch}));
  // Unlike the capabilities, this list keeps the order of the file; sorting it would put a.example
  // first.
  EXPECT_EQ(parsed->network_allow, (std::vector<std::string>{"b.example", "a.example"}));
  EXPECT_TRUE(parsed->has(Capability::CoverFetch));
  EXPECT_FALSE(parsed->has(Capability::Network));
}

// Messages are compared whole. A fault in a value shows its line with carets under the value,
// while a missing key has no place to show and gives the sentence alone.
TEST(PluginManifest, FieldFaultsNameTheReasonAndThePlace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns count from 1 and the carets cover the whole value, quotes included: in the
  // capabilities row "drm" starts after 33 characters, so it is column 34 with five carets.
  // Several rows lack required keys too, yet report the bad value, so values are checked before
  // missing keys.
  const Case cases[] = {
      // The first missing required key in the order id, name, version, runtime, entry.
      {"id = \"x\"\nname = \"n\"\nruntime = \"wasm\"\n", "missing field `version`\n"},
      {"", "missing field `id`\n"},
      {"id = 5\nname = \"n\"\n",
       "TOML parse error at line 1, column 6\n  |\n1 | id = 5\n  |      ^\n"
       "invalid type: integer `5`, expected a string\n"},
      {"id = \"x\"\nruntime = \"Subprocess\"\n",
       "TOML parse error at line 2, column 11\n  |\n2 | runtime = \"Subprocess\"\n  |           ^^^^^^^^^^^^\n"
       "unknown variant `Subprocess`, expected `wasm` or `subprocess`\n"},
      {"capabilities = [\"metadata-read\", \"drm\"]\n",
       "TOML parse error at line 1, column 34\n  |\n1 | capabilities = [\"metadata-read\", \"drm\"]\n"
       "  |                                  ^^^^^\n"
       "unknown variant `drm`, expected one of `metadata-read`, `metadata-write`, `format-inspect`, "
       "`format-convert-open`, `cover-fetch`, `catalog-sync`, `reader-enhance`, `network`\n"},
      // Nothing reads network_allow, but it must still be a list.
      {"network_allow = \"example.com\"\n",
       "TOML parse error at line 1, column 17\n  |\n1 | network_allow = \"example.com\"\n"
       "  |                 ^^^^^^^^^^^^^\ninvalid type: string \"example.com\", expected a sequence\n"},
      {"description = true\n",
       "TOML parse error at line 1, column 15\n  |\n1 | description = true\n  |               ^^^^\n"
       "invalid type: boolean `true`, expected a string\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest_error(c.text), c.expected) << c.text;
}

TEST(PluginManifest, SyntaxFaultsCarryTheReadersPlace) {
  std::string duplicate = manifest_error("id = \"a\"\nid = \"b\"\n");
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix. The column is left out of the comparison.
  EXPECT_EQ(duplicate.rfind("TOML parse error at line 2, column ", 0), 0u) << duplicate;
  // The newline in front ties the match to the quoted source line, not to some mention of it
  // within a sentence.
  EXPECT_NE(duplicate.find("\n2 | id = \"b\"\n"), std::string::npos) << duplicate;
  EXPECT_TRUE(duplicate.ends_with("duplicate key `id` in document root\n")) << duplicate;

  std::string broken = manifest_error("id = \"a\"\nname = \n");
  EXPECT_EQ(broken.rfind("TOML parse error at line 2, column ", 0), 0u) << broken;
  EXPECT_NE(broken.find("\n2 | name = \n"), std::string::npos) << broken;
  EXPECT_EQ(broken.back(), '\n');
}

// The line at fault and every key or value a sentence names are quoted at most 80 bytes
// long, "…" marking a cut, however long the file's text is.
TEST(PluginManifest, LongTextIsQuotedCut) {
  // Far longer than the 80 bytes allowed in a quote, so an uncut quote breaks the size limit below
  // by itself.
  const std::string long_name(5000, 'k');
  struct Case {
    std::string name;
    std::string text;
    std::string holds;  // a piece the sentence keeps
  };
  // The faults lie at the start, deep inside and at the end of long lines, since the cut has to
  // keep the part around the fault. In the first row the mark stands before the brackets, so the
  // front was cut off; in the third the line is quoted from its beginning.
  const Case cases[] = {
      {"nesting past the reader's depth", "a = " + std::string(20000, '['), "| \u2026[[["},
      {"a fault at the end of a long line", "id = \"" + std::string(20000, 'x') + "\" junk", "x\" junk\n"},
      {"a fault at the start of a long line", "= " + std::string(20000, 'y'), "| = yyy"},
      {"a long key given twice", long_name + " = 1\n" + long_name + " = 2\n", "existing integer 'kkk"},
      {"a long unknown runtime", "runtime = \"" + long_name + "\"\n", "unknown variant `kkk"},
      {"a long string of the wrong kind", "network_allow = \"" + long_name + "\"\n", "invalid type: string \"kkk"},
  };
  for (const Case& c : cases) {
    std::string error = manifest_error(c.text);
    // The inputs run to thousands of bytes, so staying under 700 shows that the quotes were cut.
    // The failure output is itself shortened to 1000 bytes.
    EXPECT_LT(error.size(), 700u) << c.name << ": " << error.substr(0, 1000);
    EXPECT_NE(error.find(c.holds), std::string::npos) << c.name << ": " << error.substr(0, 1000);
    // Measures line by line as well, because the limit on the whole message would still let a
    // single line grow to several hundred bytes.
    std::size_t at = 0;
    while (at < error.size()) {
      std::size_t end = error.find('\n', at);
      // One character of "…" on either side of the 80 bytes of the line.
      EXPECT_LE(end - at, 200u) << c.name << ": " << error;
      at = end + 1;
    }
  }
}

TEST(PluginManifest, ErrorDisplayTexts) {
  EXPECT_EQ(display_plugin_error(PluginError::manifest("m")), "manifest error: m");
  EXPECT_EQ(display_plugin_error(PluginError::io("No such file or directory (os error 2)")),
            "io error: No such file or directory (os error 2)");
  EXPECT_EQ(display_plugin_error(PluginError::policy("p")), "policy rejected plugin: p");
  // The display uses the enumerator's name, CoverFetch, and not the manifest's spelling,
  // cover-fetch.
  EXPECT_EQ(display_plugin_error(PluginError::capability_not_granted(Capability::CoverFetch)),
            "capability not granted: CoverFetch");
  EXPECT_EQ(display_plugin_error(PluginError::runtime("r")), "plugin runtime error: r");
  EXPECT_EQ(display_plugin_error(PluginError::json("j")), "json error: j");
}

// Fills just the fields the policy cases vary, plus a fixed version. Author and the lists stay at
// their defaults, and nothing is checked here.
PluginManifest manifest_with(std::string id, std::string name, std::optional<std::string> description,
                             std::string entry) {
  PluginManifest manifest;
  manifest.id = std::move(id);
  manifest.name = std::move(name);
  manifest.version = "1";
  manifest.description = std::move(description);
  manifest.entry = std::move(entry);
  return manifest;
}

TEST(PluginPolicy, RefusesDrmCircumventionByTablePhrase) {
  struct Case {
    PluginManifest manifest;
    // The phrase expected in the message, in lower case whatever the manifest's capitals.
    std::optional<std::string> phrase;  // none: passes
  };
  // Phrases match as pieces of text, not whole words: "circumvent" is found in "Circumvention" and
  // "decrypt book" in "decrypt books". The entry path is searched as well, as the row with
  // tools/DeDRM.py shows.
  const Case cases[] = {
      {manifest_with("calibre-bridge", "Calibre bridge", "Looks up metadata", "bridge.py"), std::nullopt},
      {manifest_with("x", "X", "Can REMOVE DRM from books", "x.py"), "remove drm"},
      // The phrase spans the blank that joins the name and the description.
      {manifest_with("x", "Tool to remove", "DRM-free only", "x.py"), "remove drm"},
      // Table order wins over the place in the text.
      {manifest_with("x", "X", "unlock drm, then dedrm", "x.py"), "dedrm"},
      {manifest_with("x", "Circumvention kit", std::nullopt, "x.py"), "circumvent"},
      {manifest_with("x", "X", std::nullopt, "tools/DeDRM.py"), "dedrm"},
      {manifest_with("x", "X", "Strip DRM", "x.py"), "strip drm"},
      {manifest_with("x", "X", "decrypt books", "x.py"), "decrypt book"},
      // Full Unicode lower-casing: a capital with a diacritic, then the phrase.
      {manifest_with("x", "ÉDITION", "De-DRM", "x.py"), "de-drm"},
  };
  for (const Case& c : cases) {
    auto checked = check_policy(c.manifest);
    if (!c.phrase) {
      EXPECT_TRUE(checked.ok()) << c.manifest.name;
      // A passing manifest has no error to look at, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.manifest.name;
    EXPECT_EQ(checked.error().kind, PluginError::Kind::Policy);
    EXPECT_EQ(checked.error().text, "plugin advertises prohibited DRM-circumvention functionality ('" + *c.phrase +
                                        "'); Kesta does not support removing or bypassing DRM");
  }
}

// Both fields hold phrases that are refused elsewhere, so passing shows that they are not
// searched.
TEST(PluginPolicy, AuthorAndVersionTakeNoPart) {
  PluginManifest manifest = manifest_with("x", "X", std::nullopt, "x.py");
  manifest.author = "The DeDRM team";
  manifest.version = "remove drm";
  EXPECT_TRUE(check_policy(manifest).ok());
}

}  // namespace
}  // namespace kesta::plugin
