// find_metadata and fetch_cover through the dispatcher, over a real library: first with
// small plug-ins the tests write (what the program sends, how it reads what comes back,
// the order of failures), then with the shipped calibre bridge driving real calibre,
// offline, through a calibre metadata source of the tests' own.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "plugin/metadata_lookup.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;
using kesta::test::read_file;
using kesta::test::write_file;

// Puts a plug-in of the test's choosing into state_->metadata_lookup, where the commands take it
// from. The plug-in is a small shell script that keeps the request it was sent, so a test can
// check both directions: what the program asked and what it made of the reply.
class MetadataLookupCommandsTest : public LibraryCommandsTest {
 protected:
  // A plug-in that saves its request beside itself and answers `reply` on standard output.
  void use_plugin(const std::string& reply, std::vector<plugin::Capability> capabilities = {
                                                plugin::Capability::MetadataRead, plugin::Capability::CoverFetch}) {
    // Each call makes a new folder (p1, p2, …), so a request left by an earlier plug-in cannot be
    // mistaken for one sent to the current one.
    fs::path folder = plugins_ / ("p" + std::to_string(++plugins_made_));
    write_file(folder / "reply.json", reply);
    // The script first reads its whole input into "request" and then prints the prepared reply,
    // whatever was asked. Both paths hang on $PWD, so it has to be started in its own folder.
    write_file(folder / "run.sh", "#!/bin/sh\ncat > \"$PWD/request\"\ncat \"$PWD/reply.json\"\n");
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(folder / "run.sh", fs::perms::owner_all);
    // The manifest is built in memory; no manifest file is written to the folder. The capabilities
    // decide which of the two commands the plug-in may serve.
    plugin::PluginManifest manifest;
    manifest.id = "calibre-bridge";
    manifest.name = "Test bridge";
    manifest.version = "1";
    manifest.entry = "run.sh";
    manifest.capabilities = std::move(capabilities);
    // The slot holds either a loaded plug-in or a text saying why there is none. The first test
    // uses the text.
    state_->metadata_lookup =
        std::make_shared<const plugin::LoadedPlugin>(plugin::make_loaded_plugin(folder, std::move(manifest)));
    last_request_ = folder / "request";
  }

  // The request file exists only once the script has run, so its absence shows that the plug-in
  // was not started.
  std::string last_request() const { return fs::exists(last_request_) ? read_file(last_request_) : "(not started)"; }

  std::int64_t book_with(std::string title, std::vector<std::string> identifiers) {
    // The author is the same for all these books, which is why "Ann Author" turns up in the
    // expected request.
    Metadata metadata = kesta::test::titled(std::move(title), {"Ann Author"});
    metadata.identifiers = std::move(identifiers);
    return with_library(
        [&](Library& library) { return kesta::test::insert_book(library, {.metadata = std::move(metadata)}); });
  }

  kesta::test::TempFolder plugins_;
  int plugins_made_ = 0;
  fs::path last_request_;
};

TEST_F(MetadataLookupCommandsTest, UnavailableLookupAnswersItsSentenceAfterTheArguments) {
  state_->metadata_lookup = std::string(plugin::kBridgeMissingText);
  // The id is sent as text where a number is wanted, so the call must fail before the missing
  // plug-in is noticed.
  EXPECT_EQ(call("find_metadata", Json::object({{"bookId", "1"}})).ok, false);
  Answer wrong = call("find_metadata", Json::object({{"bookId", "1"}}));
  EXPECT_NE(wrong.text, plugin::kBridgeMissingText) << "the argument error comes first";
  // There is no book 99, but the missing plug-in is reported first. Together with the checks above
  // this gives the order: arguments, plug-in, book.
  EXPECT_EQ(call("find_metadata", Json::object({{"bookId", 99}})).text, plugin::kBridgeMissingText);
  Answer bad_query = call("fetch_cover", Json::object({{"query", Json::object({{"title", "T"}})}}));
  EXPECT_FALSE(bad_query.ok);
  EXPECT_NE(bad_query.text.find("missing field `authors`"), std::string::npos) << bad_query.text;
  // A query without a title is complete, while one without authors is not: this call gets past the
  // argument check and meets the missing plug-in.
  EXPECT_EQ(call("fetch_cover", Json::parse(R"({"query":{"authors":[],"identifiers":{}}})")).text,
            plugin::kBridgeMissingText);
}

TEST_F(MetadataLookupCommandsTest, FindMetadataSendsTheBookAndAnswersCleanedCandidates) {
  // Input for the cleaning of a request: the title has spaces around it, the first ISBN has
  // hyphens, "calibre:7" must not be sent, and a second ISBN comes in the urn form. The request
  // below has a single isbn, the first one without its hyphens.
  std::int64_t id = book_with(
      " Dune ", {"isbn:978-0-441-01359-3", "amazon:B00B7NPRY8", "doi:10.1/x", "calibre:7", "urn:isbn:0441013593"});
  // The second candidate has a blank title and is dropped. The third has only a title and a
  // numeric identifier, which shows what absent fields become and that 7 is turned into the text
  // "7".
  use_plugin(R"({"ok":true,"data":{"candidates":[
      {"source":"Google","title":"Dune","authors":["Frank Herbert"],"published":"1965-08-01T00:00:00+00:00",
       "series":"Dune","series_index":1,"identifiers":{"isbn":"9780441013593","google":"B1"},
       "comments_html":"<p>Spice &amp; sand.</p>","languages":["eng"],"tags":["SF"]},
      {"source":"Amazon","title":"   "},
      {"source":"Open Library","title":"Dune Messiah","identifiers":{"olid":7}}]}})");
  Answer answer = call("find_metadata", Json::object({{"bookId", id}}));
  ASSERT_TRUE(answer.ok) << answer;
  // The whole request is compared as text, so a renamed key, another timeout or an additional
  // field fails here.
  EXPECT_EQ(
      last_request(),
      R"({"hook":"metadata.identify","payload":{"authors":["Ann Author"],)"
      R"("identifiers":{"amazon":"B00B7NPRY8","doi":"10.1/x","isbn":"9780441013593"},"timeout":30,"title":"Dune"}})");
  // The time of day is cut from the date, the first language becomes "language", the HTML comment
  // becomes plain text with &amp; decoded, and the identifier object becomes sorted "type:value"
  // strings. The cover_query keeps identifiers as an object, ready to be sent to fetch_cover as it
  // is.
  EXPECT_EQ(
      answer.text,
      R"([{"source":"Google","metadata":{"title":"Dune","authors":["Frank Herbert"],"language":"eng",)"
      R"("publisher":null,"description":"Spice & sand.","identifiers":["google:B1","isbn:9780441013593"],)"
      R"("series":"Dune","series_index":1.0,"tags":["SF"],"published":"1965-08-01"},)"
      R"("cover_query":{"title":"Dune","authors":["Frank Herbert"],"identifiers":{"google":"B1","isbn":"9780441013593"}}},)"
      R"({"source":"Open Library","metadata":{"title":"Dune Messiah","authors":[],"language":null,"publisher":null,)"
      R"("description":null,"identifiers":["olid:7"],"series":null,"series_index":null,"tags":[],"published":null},)"
      R"("cover_query":{"title":"Dune Messiah","authors":[],"identifiers":{"olid":"7"}}}])");
}

TEST_F(MetadataLookupCommandsTest, FailuresInTheirOrder) {
  std::int64_t id = book_with("Dune", {});
  // The command is "cover", "find", or "find:99" for a book that does not exist. The expected text
  // begins with "ok " or "error ", so one string covers both the outcome and the message.
  struct Row {
    const char* shows;
    std::string reply;
    std::string command;
    std::vector<plugin::Capability> capabilities;
    std::string expected;
  };
  const std::vector<plugin::Capability> both = {plugin::Capability::MetadataRead, plugin::Capability::CoverFetch};
  const std::string cover_query = R"({"query":{"title":"Dune","authors":[],"identifiers":{}}})";
  // Rows about capabilities come with a usable reply, so the refusal can only come from the
  // manifest. In "a cover" the data is a list whose first element is taken as the cover; the
  // unknown key x is dropped, and the preview is null because "AA==" is a single zero byte, from
  // which no picture can be made. A reply that is ok but has no data is read as null, hence the
  // "unit value" in its message.
  const std::vector<Row> rows = {
      {"no such book", R"({"ok":true,"data":{"candidates":[]}})", "find:99", both, "error book 99 not found"},
      {"no candidates", R"({"ok":true,"data":{"candidates":[]}})", "find", both, "ok []"},
      {"refused without a message", R"({"ok":false})", "find", both,
       "error plugin runtime error: metadata.identify failed without a message"},
      {"refused with a message", R"({"ok":false,"message":"no network"})", "cover", both,
       "error plugin runtime error: no network"},
      {"refused cover without a message", R"({"ok":false,"message":null})", "cover", both,
       "error plugin runtime error: cover.download failed without a message"},
      {"no candidates key", R"({"ok":true,"data":{}})", "find", both, "error json error: missing field `candidates`"},
      {"ok without data", R"({"ok":true})", "cover", both,
       "error json error: invalid type: unit value, expected struct Reply"},
      {"not an envelope", "hello", "find", both, "error json error: expected value at line 1 column 1"},
      {"metadata capability not granted",
       R"({"ok":true,"data":{"candidates":[]}})",
       "find",
       {plugin::Capability::CoverFetch},
       "error capability not granted: MetadataRead"},
      {"cover capability not granted",
       R"({"ok":true,"data":{}})",
       "cover",
       {plugin::Capability::MetadataRead},
       "error capability not granted: CoverFetch"},
      {"no cover", R"({"ok":true,"data":{"cover":null}})", "cover", both, "ok null"},
      {"a cover",
       R"({"ok":true,"data":[{"source":"S","format":"png","width":2,"height":3,"data_base64":"AA==","x":1}]})", "cover",
       both, R"(ok {"source":"S","format":"png","width":2,"height":3,"data_base64":"AA==","preview":null})"},
      {"a cover without width",
       R"({"ok":true,"data":{"cover":{"source":"S","format":"png","height":3,"data_base64":""}}})", "cover", both,
       "error json error: missing field `width`"},
      {"a cover the page cannot show as an image",
       R"({"ok":true,"data":{"cover":{"source":"S","format":"svg+xml","width":2,"height":3,"data_base64":""}}})",
       "cover", both, "error plugin runtime error: cover format 'svg+xml' is not jpeg, png, gif or webp"},
  };
  for (const Row& row : rows) {
    // A fresh plug-in for each row, so no row depends on the one before it.
    use_plugin(row.reply, row.capabilities);
    Answer answer;
    if (row.command == "cover") {
      answer = call("fetch_cover", Json::parse(cover_query));
    } else {
      // Any command text other than "cover" and "find" asks for book 99.
      answer = call("find_metadata", Json::object({{"bookId", row.command == "find" ? id : 99}}));
    }
    // The parentheses are needed: + binds tighter than ?:, so without them the answer's text would
    // be added to the "error " branch only.
    EXPECT_EQ((answer.ok ? "ok " : "error ") + answer.text, row.expected) << row.shows;
  }
}

// A found cover reaches the page as a picture the program made of it ("preview"), at
// most 512 pixels on its longer side; bytes no picture can be made of (a drawing bomb
// named as a PNG) have none, and the page shows no cover found.
TEST_F(MetadataLookupCommandsTest, AFoundCoverIsShownAsAPictureTheProgramMade) {
  const std::string cover_query = R"({"query":{"title":"T","authors":[],"identifiers":{}}})";
  // A real JPEG whose size agrees with the width and height stated in the reply, and whose longer
  // side is above the 512 limit.
  const std::string jpeg = kesta::test::drawn_image("-size 600x900 xc:red", "jpg");
  use_plugin(R"({"ok":true,"data":{"cover":{"source":"S","format":"jpeg","width":600,"height":900,"data_base64":")" +
             base64_encode(jpeg) + R"("}}})");
  Answer answer = call("fetch_cover", Json::parse(cover_query));
  ASSERT_TRUE(answer.ok) << answer;
  Json image = answer.json();
  EXPECT_EQ(image["data_base64"], base64_encode(jpeg));  // the bytes, to be stored as they are
  ASSERT_TRUE(image["preview"].is_object()) << answer;
  EXPECT_EQ(image["preview"]["format"], "jpeg");
  auto preview = base64_decode(image["preview"]["data_base64"].get<std::string>());
  ASSERT_TRUE(preview.ok());
  // Judges the preview by its decoded bytes and not by the format the answer claims. The view
  // points into preview, which outlives the call.
  kesta::test::ImageFacts facts =
      kesta::test::identify_image(std::string_view(reinterpret_cast<const char*>(preview->data()), preview->size()));
  EXPECT_EQ(facts.format, "JPEG");
  // The longer side goes from 900 to 512, and the shorter follows in proportion: 600 × 512 / 900 =
  // 341.3, kept as 341.
  EXPECT_EQ(facts.width, 341);
  EXPECT_EQ(facts.height, 512);

  // The stated format is "png", one of those the command accepts, so the reply passes the check
  // that turned away "svg+xml" above. Only making the preview shows that the bytes are something
  // else.
  use_plugin(R"({"ok":true,"data":{"cover":{"source":"S","format":"png","width":600,"height":900,"data_base64":")" +
             base64_encode(kesta::test::use_bomb_svg()) + R"("}}})");
  Answer bomb = call("fetch_cover", Json::parse(cover_query));
  // Failing to make a preview is not an error of the command: the answer is ok and its preview is
  // null.
  ASSERT_TRUE(bomb.ok) << bomb;
  EXPECT_TRUE(bomb.json()["preview"].is_null()) << bomb;
}

// The shipped bridge and real calibre, offline: a calibre metadata source of the tests'
// own (tests/plugin/canned_source) is installed with calibre-customize into a private
// calibre configuration where every other source is switched off. One test, so calibre
// is set up once.
TEST_F(MetadataLookupCommandsTest, ThroughTheCalibreBridgeAndRealCalibre) {
  const fs::path calibre_debug = "/usr/bin/calibre-debug";
  ASSERT_TRUE(fs::exists(calibre_debug)) << "calibre is installed by scripts/install-deps";
  kesta::test::TempFolder calibre;
  const fs::path config = calibre / "config";
  // A prefix for shell commands, which is why it ends in a space. The private configuration folder
  // keeps the user's own calibre settings out of the test, and the offscreen platform lets Qt
  // start without a display.
  const std::string env = "CALIBRE_CONFIG_DIRECTORY='" + config.string() + "' QT_QPA_PLATFORM=offscreen ";
  // Installs the source from its folder in the source tree. The macro is a string literal that the
  // compiler joins with its neighbours.
  ASSERT_EQ(
      std::system((env + "calibre-customize -b '" KESTA_SOURCE_DIR "/tests/plugin/canned_source' >/dev/null").c_str()),
      0);
  // Runs after the installation, since it goes through the sources calibre knows at that moment
  // and leaves only the tests' own enabled. With another source still on, the lookups below could
  // go to the network.
  ASSERT_EQ(
      std::system((env + "calibre-debug -c 'from calibre.customize.ui import all_metadata_plugins, disable_plugin\n"
                         "for p in all_metadata_plugins():\n"
                         "    if p.name != \"Kesta Canned Source\": disable_plugin(p)' >/dev/null")
                      .c_str()),
      0);

  // The bridge as the build installs it beside the program.
  const fs::path resources = fs::path(KESTA_BINARY_DIR) / "app";
  ASSERT_TRUE(fs::exists(resources / "plugins" / "calibre-bridge" / "bridge.py")) << "built with the program";
  // Takes the bridge's folder, the library folder, under which the bridge gets its data folder,
  // and the calibre program to run it with.
  auto bridge = plugin::load_calibre_bridge(resources / "plugins" / "calibre-bridge", folder_.path(), calibre_debug);
  ASSERT_TRUE(bridge.ok()) << plugin::display_plugin_error(bridge.error());
  // The prefix used above reached only the two setup commands. The bridge needs the variable too,
  // or it would look into the default configuration, where the tests' source is not installed.
  state_->metadata_lookup = std::make_shared<const plugin::LoadedPlugin>(
      plugin::add_plugin_env(**bridge, "CALIBRE_CONFIG_DIRECTORY", config.string()));
  EXPECT_EQ(call("metadata_sources_status").text, R"({"available":true,"message":null})");

  // Title and authors are data all the way: shell syntax in them reaches calibre as text.
  std::int64_t id = book_with("it's $(touch pwned); `touch pwned`", {"ISBN:978-0-00-000000-2"});
  Answer found = call("find_metadata", Json::object({{"bookId", id}}));
  ASSERT_TRUE(found.ok) << found;
  EXPECT_FALSE(fs::exists(resources / "plugins" / "calibre-bridge" / "pwned"));
  EXPECT_EQ(
      found.text,
      R"([{"source":"Kesta Canned Source","metadata":{"title":"Canned Title","authors":["Ann Author","Bo Writer"],)"
      R"("language":"eng","publisher":"Canned Press","description":"A canned description.\n\nSecond & last.",)"
      R"("identifiers":["isbn:9780000000002"],"series":"Canned Series","series_index":2.0,)"
      R"("tags":["Fiction","Tests"],"published":"2001-05-17"},)"
      R"("cover_query":{"title":"Canned Title","authors":["Ann Author","Bo Writer"],)"
      R"("identifiers":{"isbn":"9780000000002"}}}])");

  // The candidate's own query goes back unchanged, the way find_metadata prepares it for
  // fetch_cover.
  Json cover_query = found.json()[0]["cover_query"];
  Answer cover = call("fetch_cover", Json::object({{"query", cover_query}}));
  ASSERT_TRUE(cover.ok) << cover;
  Json image = cover.json();
  EXPECT_EQ(image["source"], "Kesta Canned Source");
  EXPECT_EQ(image["format"], "jpeg");  // calibre re-encodes what a source sends
  EXPECT_EQ(image["width"], 120);
  EXPECT_EQ(image["height"], 180);
  auto bytes = base64_decode(image["data_base64"].get<std::string>());
  ASSERT_TRUE(bytes.ok());
  // Guards the indexing below, which would read past the end of an empty result.
  ASSERT_GT(bytes->size(), 3u);
  // FF D8 are the two bytes every JPEG begins with, so the content matches the stated format.
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);

  // Nothing answers for another book: no matches and no cover, not errors.
  std::int64_t other = book_with("Nobody Wrote This", {"isbn:9781111111111"});
  EXPECT_EQ(call("find_metadata", Json::object({{"bookId", other}})).text, "[]");
  Answer none =
      call("fetch_cover", Json::parse(R"({"query":{"title":"Nobody Wrote This","authors":[],"identifiers":{}}})"));
  EXPECT_TRUE(none.ok) << none;
  EXPECT_EQ(none.text, "null");

  // When every source failed, the lookup fails: offline, with the sentence that it needs
  // a connection (calibre's reason goes to the log); broken, saying why.
  const std::string outage_reason =
      "none of calibre's sources answered (Kesta Canned Source: <urlopen error [Errno -3] Temporary failure in name "
      "resolution>)";
  // The title picks the way the tests' source fails. A row with nothing in "logged" has its reason
  // in the answer itself, and its log is not searched.
  const struct {
    const char* title;
    std::string sentence;
    std::string logged;
  } failing[] = {
      {"Canned Outage", plugin::kNeedsConnectionText, outage_reason},
      {"Canned Crash",
       "plugin runtime error: none of calibre's sources answered (Kesta Canned Source: the canned source broke down)",
       ""},
  };
  for (const auto& row : failing) {
    const std::int64_t id = book_with(row.title, {});
    ::testing::internal::CaptureStderr();
    Answer failed = call("find_metadata", Json::object({{"bookId", id}}));
    // Ends the capture begun just before the call. GoogleTest allows only one at a time, so it
    // must be closed before the next round opens another.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed.ok) << row.title << ": " << failed;
    // An exact comparison, so for the outage it also shows that calibre's own reason is kept out
    // of the answer; the log is then searched for it.
    EXPECT_EQ(failed.text, row.sentence) << row.title;
    if (!row.logged.empty()) {
      EXPECT_NE(log.find(row.logged), std::string::npos) << row.title << ": " << log;
    }
  }
  // The bridge's data folder is in the library.
  EXPECT_TRUE(fs::is_directory(folder_.path() / "plugin-data" / "calibre-bridge"));
}

}  // namespace
}  // namespace kesta::app::test
