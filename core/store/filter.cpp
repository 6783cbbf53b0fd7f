/*
 * Decides whether a book passes a filter. The constructor prepares the query words once; each test
 * then checks the book's own fields first and builds the lower-cased search text only for a book
 * that passed them. Query and text go through the same lower-casing, so plain substring search
 * suffices.
 */
#include "core/store/filter.h"

#include <algorithm>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace kesta {

namespace {

bool any_equal(const std::vector<std::string>& items, std::string_view wanted) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return equal_ignoring_ascii_case(item, wanted); });
}

// Splits at runs of Unicode white space; no empty words.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // npos means no word is open. For "ab  c" the word opens at 0, closes at 2, the second space
  // does nothing, and "c" opens at 4.
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    std::size_t here = at;
    char32_t c = next_utf8(text, at);
    // Malformed UTF-8 counts as part of a word, so it never splits one.
    bool space = c != kInvalidUtf8 && is_white_space(c);
    if (space && word_start != std::string_view::npos) {
      words.emplace_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that runs to the end has no space after it to close it.
  if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
  return words;
}

void append_joined(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
}

// Title, authors, series and tags, as the query searches them.
std::string search_text(const Metadata& metadata) {
  // The spaces between parts stop a query word, which holds none, from matching across two fields:
  // "eher" is not found in "dune herbert".
  std::string text = metadata.title;
  text += ' ';
  append_joined(text, metadata.authors);
  text += ' ';
  if (metadata.series) text += *metadata.series;
  text += ' ';
  append_joined(text, metadata.tags);
  return to_lower(text);
}

}  // namespace

// The filter is held by reference, so it must outlive the matcher. A query of only white space
// yields no words and narrows nothing.
FilterMatcher::FilterMatcher(const Filter& filter) : filter_(filter) {
  if (filter.query) query_words_ = split_words(to_lower(*filter.query));
}

bool FilterMatcher::matches(const BookRecord& book) const {
  if (filter_.starred_only && !book.starred) return false;
  if (filter_.status && *filter_.status != book.status) return false;
  const Metadata& metadata = book.metadata;
  if (filter_.author && !any_equal(metadata.authors, *filter_.author)) return false;
  if (filter_.series && (!metadata.series || !equal_ignoring_ascii_case(*metadata.series, *filter_.series)))
    return false;
  if (filter_.tag && !any_equal(metadata.tags, *filter_.tag)) return false;
  if (!query_words_.empty()) {
    std::string text = search_text(metadata);
    // Words may occur in any order and inside longer ones: "her dun" matches "dune herbert".
    for (const std::string& word : query_words_)
      if (text.find(word) == std::string::npos) return false;
  }
  return true;
}

}  // namespace kesta
