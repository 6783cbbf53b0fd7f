/*
 * Checks how the Kindle settings carried by a backup return to kindle.json in a library's folder.
 * The first test calls restore_kindle_settings directly with single manifest values, and the
 * second sends a real settings file through a whole backup and restore. An empty result means that
 * no problem is reported, whether the settings were written or passed over, so the tests also look
 * at the file itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/backup/restore_backup.h"
#include "core/ereader/kindle_settings.h"
#include "tests/support/backup_library.h"

namespace kesta::test {
namespace {

TEST(RestoreKindleSettings, WritesOnlyReadableNonDefaultSettingsWhereThereAreNone) {
  struct Case {
    std::string kindle;    // the manifest's value
    bool written;          // a kindle.json appears
    std::string contains;  // in the written file
  };
  const std::string mail =
      R"({"kindle":["me@kindle.com"],"from":"me@example.com","host":"smtp.example.com","port":587,"username":"me"})";
  // One unreadable field rejects the whole value: an unknown reader, port 70000 (above 65535), or
  // a plain string or null where a list belongs. Settings that are all defaults are not written
  // either. A reader that is absent is taken as "kindle" while an explicit null leaves it unset,
  // so {"method":"app"} is written and the row of nulls is not.
  const Case cases[] = {
      {"null", false, ""},
      {"5", false, ""},
      {R"({"reader":null,"drive":null,"method":"app","mail":null,"kesta":[]})", false, ""},
      {R"({"method":"app"})", true, R"("reader": "kindle")"},
      {R"({"reader":"kobo"})", false, ""},
      {R"({"method":"email","mail":)" + mail + "}", true, R"("port": 587)"},
      {R"({"method":"email","mail":{"kindle":["a"],"from":"f","host":"h","port":70000,"username":"u"}})", false, ""},
      {R"({"method":"email","mail":{"kindle":"a","from":"f","host":"h","port":25,"username":"u"}})", false, ""},
      {R"({"method":"app","kesta":null})", false, ""},
      {R"({"method":"app","drive":"","extra":true})", true, R"("drive": "")"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    EXPECT_EQ(restore_kindle_settings(folder.path(), Json::parse(c.kindle)), std::nullopt) << c.kindle;
    const bool written = std::filesystem::exists(folder / "kindle.json");
    EXPECT_EQ(written, c.written) << c.kindle;
    if (written) {
      const std::string text = read_file(folder / "kindle.json");
      EXPECT_NE(text.find(c.contains), std::string::npos) << text;
      // Keys the settings do not know are dropped, so the file is written from the parsed settings
      // and is not a copy of the manifest's text.
      EXPECT_EQ(text.find("extra"), std::string::npos) << text;
    }
  }

  // Settings already there stay byte for byte, a folder of that name counts as there.
  TempFolder kept;
  write_file(kept / "kindle.json", "{ \"mine\": true }");
  // This value is one the restore does try to write, as the locked folder below shows, so here it
  // is the existing file that holds it back.
  EXPECT_EQ(restore_kindle_settings(kept.path(), Json::parse(R"({"method":"kesta"})")), std::nullopt);
  EXPECT_EQ(read_file(kept / "kindle.json"), "{ \"mine\": true }");
  TempFolder with_folder;
  std::filesystem::create_directories(with_folder / "kindle.json");
  EXPECT_EQ(restore_kindle_settings(with_folder.path(), Json::parse(R"({"method":"kesta"})")), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(with_folder / "kindle.json"));

  // A folder where nothing can be created gives the one problem line.
  if (::geteuid() != 0) {
    // Skipped for root, whom permission bits do not stop from creating files.
    TempFolder locked;
    // Read and execute without write: the restore can see that no kindle.json is there, but cannot
    // create one.
    std::filesystem::permissions(locked.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto problem = restore_kindle_settings(locked.path(), Json::parse(R"({"method":"kesta"})"));
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->starts_with("The Kindle settings could not be saved: ")) << *problem;
    std::filesystem::permissions(locked.path(), std::filesystem::perms::owner_all);
  }
}

TEST(RestoreKindleSettings, TravelWithTheBackupAndNeverReplaceTheLibrarysOwn) {
  TempLibrary source;
  fill_library(source, {{"T", {"A"}}});
  KindleSettings kindle;
  kindle.reader = ReaderKind::kindle;
  kindle.method = DeliveryMethod::kesta;
  kindle.kesta = {"me@kindle.com"};
  ASSERT_TRUE(write_kindle_settings(source.folder(), kindle).ok());
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  TempLibrary target;
  ASSERT_TRUE(restore(target.library(), out / "b.zip").ok());
  // The settings arrive byte for byte the same, because the target had no file of its own.
  EXPECT_EQ(read_file(target / "kindle.json"), read_file(source / "kindle.json"));

  TempLibrary own;
  // Even a file holding nothing but defaults counts as the library's own choice and is kept,
  // although the restore would not write such settings itself.
  write_file(own / "kindle.json", kindle_settings_to_json(KindleSettings{}));
  ASSERT_TRUE(restore(own.library(), out / "b.zip").ok());
  EXPECT_EQ(read_file(own / "kindle.json"), kindle_settings_to_json(KindleSettings{}));
}

}  // namespace
}  // namespace kesta::test
