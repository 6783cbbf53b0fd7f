#include "app/platform/reader_bridge.h"

#include <array>

namespace kesta::platform {

namespace {

// Opening the book and reading its chapters and contents, links out to the browser, the
// window's drag region, and the reader's own operations. Positions, statuses and
// errors go to the library page as reports: the library saves them as it always did.
// The library's messages are read, and their buttons reported, the same way.
constexpr std::array<std::string_view, 9> kReaderCalls = {
    "open_book",
    "read_book_file",
    "open_link",
    "host:window.start_dragging",
    "host:window.toggle_maximize",
    kReaderBookOperation,
    kReaderReportOperation,
    kReaderMessagesOperation,
    kReaderMessageActionOperation,
};

constexpr std::array<std::string_view, 5> kMessageActions = {
    "dismissPreference", "dismissError", "dismissStatus", "undo", "eject",
};

}  // namespace

bool reader_may_call(std::string_view name) {
  for (std::string_view allowed : kReaderCalls) {
    if (name == allowed) return true;
  }
  return false;
}

bool is_reader_message_action(std::string_view action) {
  for (std::string_view known : kMessageActions) {
    if (action == known) return true;
  }
  return false;
}

bool reader_failure_word(std::string_view word) {
  if (word.empty() || word.size() > 32) return false;
  for (char c : word) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

}  // namespace kesta::platform
