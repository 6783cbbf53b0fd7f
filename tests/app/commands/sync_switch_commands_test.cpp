/*
 * Checks the sync switches from both ends: what a command answers and which row it leaves in
 * sync_meta. Each write must also wake the sync loop, and since sync_woken() clears the signal
 * when asked, the tests call it after each step to tie a wake to one command. The second test
 * fills the sync tables by hand and checks what starting over with another account removes.
 */
#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using SyncSwitchTest = LibraryCommandsTest;

TEST_F(SyncSwitchTest, SwitchesAreRowsOfSyncMetaAndEveryWriteWakesTheLoop) {
  EXPECT_EQ(call("keeps_all_books").text, "false");
  EXPECT_FALSE(sync_woken()) << "reading writes nothing";
  struct Case {
    const char* command;
    Json args;
    const char* name;
    const char* stored;
  };
  // The switch for syncing is stored the other way round: turning it on writes "no" under "off".
  const Case cases[] = {
      {"set_sync", {{"on", true}}, "off", "no"},
      {"set_sync", {{"on", true}}, "off", "no"},  // the same value again still wakes the loop
      {"set_sync", {{"on", false}}, "off", "yes"},
      {"set_keeps_all_books", {{"keep", true}}, "keep", "yes"},
      {"set_keeps_all_books", {{"keep", false}}, "keep", "no"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args).text, "null") << c.command << c.args;
    EXPECT_EQ(text_of(std::string("SELECT value FROM sync_meta WHERE name = '") + c.name + "'"), c.stored);
    EXPECT_TRUE(sync_woken()) << c.command << c.args;
  }
  // Five writes leave two rows, because a write replaces the row of its name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_meta"), 2);
  EXPECT_EQ(call("keeps_all_books").text, "false");
  call("set_keeps_all_books", {{"keep", true}});
  EXPECT_EQ(call("keeps_all_books").text, "true");
  with_library([](Library& library) {
    return library.conn.execute("UPDATE sync_meta SET value = 'Yes' WHERE name = 'keep'").ok();
  });
  EXPECT_EQ(call("keeps_all_books").text, "false") << "only the exact text yes counts";

  // A missing value, a text and a null are all refused; none falls back to a default.
  for (Json bad : {Json::object(), Json{{"on", "true"}}, Json{{"on", nullptr}}}) {
    Answer answer = call("set_sync", bad);
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.text.starts_with("invalid args `on` for command `set_sync`")) << answer;
  }
}

TEST_F(SyncSwitchTest, SyncWithThisAccountForgetsTheHistoryAndTheSettings) {
  // Clears any earlier signal, so the check below sees only what the command does.
  sync_woken();
  EXPECT_EQ(call("sync_with_this_account").text, "null");
  EXPECT_FALSE(sync_woken()) << "nothing to delete, nothing to tell";

  with_library([](Library& library) {
    return library.conn
        .execute_batch(
            "INSERT INTO sync_meta VALUES ('account','a'),('library','l'),('cursor','9'),('off','yes'),('keep','yes');"
            "INSERT INTO sync_items VALUES ('book','u','{}','[]');"
            "INSERT INTO sync_covers VALUES ('covers/x.jpg', 1, 'abc');")
        .ok();
  });
  sync_woken();
  EXPECT_EQ(call("sync_with_this_account").text, "null");
  EXPECT_TRUE(sync_woken());
  // The switches live in sync_meta too, so they go with the history and keeps_all_books reads
  // false again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_meta") + count("SELECT COUNT(*) FROM sync_items"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_covers"), 1) << "other tables stay";
  EXPECT_EQ(call("keeps_all_books").text, "false");
}

}  // namespace
}  // namespace kesta::app::test
