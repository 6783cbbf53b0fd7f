#include "app/platform/reader_bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace kesta::platform {
namespace {

// The reader's page reads its book, opens links out, moves the window and reports to the
// library page; nothing that changes the library, reaches the account or a device, or
// opens another reader is open to it.
TEST(ReaderBridge, OnlyWhatAReaderNeeds) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"open_book", true},
      {"read_book_file", true},
      {"open_link", true},
      {"host:window.start_dragging", true},
      {"host:window.toggle_maximize", true},
      {"host:reader.book", true},
      {"host:reader.report", true},
      {"host:reader.messages", true},
      {"host:reader.message_action", true},
      {"host:reader.show_messages", false},
      {"host:reader.open", false},
      {"host:reader.close", false},
      {"host:reader.scene", false},
      {"set_position", false},
      {"list_books", false},
      {"get_book", false},
      {"import_book", false},
      {"remove_books", false},
      {"set_star", false},
      {"account_log_in", false},
      {"host:dialog.open", false},
      {"host:dialog.save", false},
      {"host:window.set_theme", false},
      {"", false},
      {"open_book ", false},
      {"OPEN_BOOK", false},
  };
  for (const Case& c : cases) EXPECT_EQ(reader_may_call(c.name), c.allowed) << c.name;
  EXPECT_FALSE(reader_may_call(std::string("open_book\0x", 11)));
}

// Of the library's message area the reader's copy reports only the buttons it offers:
// nothing that removes, imports or changes books beyond an Undo the library shows.
TEST(ReaderBridge, MessageActionsAreTheMessageAreasButtons) {
  struct Case {
    const char* action;
    bool known;
  };
  const Case cases[] = {
      {"dismissPreference", true},
      {"dismissError", true},
      {"dismissStatus", true},
      {"undo", true},
      {"eject", true},
      {"removeBooks", false},
      {"Undo", false},
      {"", false},
      {"undo ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_reader_message_action(c.action), c.known) << c.action;
}

// The failure the reader's page reports with its close is passed on to the library page
// as one short word, never as a text of the page's choosing.
TEST(ReaderBridge, FailureWords) {
  struct Case {
    const char* word;
    bool passed;
  };
  const Case cases[] = {
      {"book", true},
      {"unknown", true},
      {"memory", true},
      {"", false},
      {"Book", false},
      {"not given", false},
      {"book\n", false},
      {"<b>book</b>", false},
      {"abcdefghijklmnopqrstuvwxyzabcdef", true},
      {"abcdefghijklmnopqrstuvwxyzabcdefg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(reader_failure_word(c.word), c.passed) << c.word;
  EXPECT_FALSE(reader_failure_word(std::string("book\0x", 6)));
}

}  // namespace
}  // namespace kesta::platform
