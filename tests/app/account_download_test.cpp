// A file fetched from the account against the stand-in server: every way it can fail
// ends in one whole sentence of the program's own, the detail (the decoder's, curl's or
// the system's text) on standard error only, and nothing is left where the file was to go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/account/server_client.h"
#include "app/sync/account_download.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/temp_folder.h"

namespace kesta::app {
namespace {

namespace fs = std::filesystem;

const std::string kSha(64, 'a');

TEST(AccountDownloadTest, EveryFailureIsASentenceOfItsKindWithTheDetailOnStandardError) {
  test::StandInServer server;
  test::TempFolder folder;
  struct Case {
    const char* what;
    std::string sha256;
    Json script;  // the reply to GET /v1/files/<sha256>; null: nothing is asked
    bool into_a_folder;
    std::string sentence;
    std::string on_stderr;  // a piece of what standard error holds
  };
  const Case cases[] = {
      {"a name that is no SHA-256", "../x", nullptr, false, std::string(kNonsenseSentence), "64 lower-case hex"},
      {"a body cut short",
       kSha,
       {{"status", 200}, {"body", "0123456789"}, {"cut_after", 4}},
       false,
       unreachable_message(Unreached::other),
       "a request to"},
      {"a body over the limit",
       kSha,
       {{"status", 200}, {"body_size", kDownloadLimit + 1}},
       false,
       std::string(kTooLargeDownloadSentence),
       ""},
      {"a destination the system will not open as a file",
       kSha,
       {{"status", 200}, {"body", "0123456789"}},
       true,
       std::string(kUnsavedDownloadSentence),
       "Is a directory"},
  };
  for (const Case& c : cases) {
    const fs::path destination = folder / (std::string(c.what) + ".epub");
    if (c.into_a_folder) fs::create_directory(destination);
    if (!c.script.is_null()) {
      Json script = c.script;
      script["method"] = "GET";
      script["path"] = "/v1/files/" + c.sha256;
      server.script(script);
    }
    testing::internal::CaptureStderr();
    auto fetched = download_file("s-1", c.sha256, destination);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(fetched.ok()) << c.what;
    EXPECT_EQ(fetched.error(), c.sentence) << c.what;
    EXPECT_NE(stderr_text.find(c.on_stderr), std::string::npos) << c.what << ": " << stderr_text;
    EXPECT_EQ(fs::is_directory(destination), c.into_a_folder) << c.what;
    if (!c.into_a_folder) EXPECT_FALSE(fs::exists(destination)) << c.what;
  }
}

}  // namespace
}  // namespace kesta::app
