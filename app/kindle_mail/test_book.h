// The test book: a small EPUB 3 of one chapter, made from a title, a sentence and a
// language the page gives, and sent through Kesta's service marked as a test, so a user
// can prove delivery to their Kindle before relying on it. It is built in a working
// folder of its own that is removed again whatever happens; the library is never read.
//
// The archive is the same for the same arguments apart from the book's identifier: six
// entries in a fixed order, fixed time stamps, and a constant cover.
// Blocking: call from the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta::app {

struct TestBookWords {
  std::string title;
  std::string text;
  std::string language;
};

// The text as the library keeps its texts (kept_text: no character XML 1.0 cannot
// carry), escaped for XML (& < > " ' as entities), so no title can make a broken book.
std::string test_book_xml_text(std::string_view text);

// The book's file name: the title with "/", ":" and "\" made "-", then ".epub".
std::string test_book_file_name(std::string_view title);

// Writes the book into the folder; answers its path, or "io error: {}" / "archive
// error: {}".
Result<std::filesystem::path, std::string> write_test_book(const std::filesystem::path& folder,
                                                           const TestBookWords& words);

// Checks the addresses, builds the book in a new working folder, sends it through the
// service as a test, and removes the folder. Answers nothing or the sentence.
Result<void, std::string> build_test_book(const std::vector<std::string>& kindles, const TestBookWords& words);

}  // namespace kesta::app
