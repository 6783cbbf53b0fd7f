// What the reader's own web view may ask of the program. The reader shows a book's
// content, which nothing checks completely, in a web process of its own; its page gets
// only the commands a reader needs, so that a page in that process, whatever it became,
// reaches nothing of the library beyond the book it was given.
#pragma once

#include <string_view>

namespace kesta::platform {

// The host's operations the library page uses to open the reader, and the reader page
// to learn its book and to report to the library page (its place, the end, closing).
inline constexpr std::string_view kOpenReaderOperation = "host:reader.open";
inline constexpr std::string_view kCloseReaderOperation = "host:reader.close";
// The library page tells the reader where the book's card stands now (the window was
// resized, say): the reader's closing animation shrinks back onto it.
inline constexpr std::string_view kReaderSceneOperation = "host:reader.scene";
// The event the reader's page hears that by.
inline constexpr std::string_view kReaderSceneEvent = "scene";
inline constexpr std::string_view kReaderBookOperation = "host:reader.book";
inline constexpr std::string_view kReaderReportOperation = "host:reader.report";
// The event the library page is told the reader's reports and its end by.
inline constexpr std::string_view kReaderEvent = "reader";
// The library's message area and drop target are drawn by the library's page, which lies
// under the reader's view: while a book is read the library page hands their state to
// the host, which tells the reader's page by an event (the page also asks for the last
// state when it starts), and the reader's page reports a press on one of their buttons.
inline constexpr std::string_view kShowReaderMessagesOperation = "host:reader.show_messages";
inline constexpr std::string_view kReaderMessagesOperation = "host:reader.messages";
inline constexpr std::string_view kReaderMessageActionOperation = "host:reader.message_action";
inline constexpr std::string_view kReaderMessagesEvent = "reader-messages";
// The address the reader's view loads, below the page's origin.
inline constexpr std::string_view kReaderPage = "index.html?reader";

// True when the reader's page may call this command or host operation.
bool reader_may_call(std::string_view name);

// True for a button of the message area the reader's page may report pressed: only
// what the library's own message area offers (dismissing a toast, Undo, Eject).
bool is_reader_message_action(std::string_view action);

// Once the reader's page says it is closing (Esc, its Close button), it has this long to
// say it closed before the host takes its view away itself: a page that paints slowly
// may never finish its closing animation, and leaving must not wait on it.
inline constexpr int kReaderCloseDeadlineMs = 1000;

// True for a failure the reader's page may report with its close and the host passes on
// to the library page: one short word of lower-case letters (the library page says why
// for the words it knows, and only that the book could not be shown for any other).
bool reader_failure_word(std::string_view word);

}  // namespace kesta::platform
