// Filter: the optional narrowing of the book list, and the test of one book against
// it. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/value_sets.h"
#include "core/store/book_record.h"

namespace kesta {

struct Filter {
  std::optional<std::string> query;   // every word must occur in title, authors, series, tags
  std::optional<std::string> author;  // equal to one author, ignoring ASCII case
  std::optional<std::string> series;  // equal to the series, ignoring ASCII case
  std::optional<std::string> tag;     // equal to one tag, ignoring ASCII case
  bool starred_only = false;
  std::optional<ReadingStatus> status;

  bool operator==(const Filter&) const = default;
};

// A Filter prepared for testing many books: the query is lower-cased and split once.
class FilterMatcher {
 public:
  explicit FilterMatcher(const Filter& filter);
  bool matches(const BookRecord& book) const;

 private:
  const Filter& filter_;
  std::vector<std::string> query_words_;
};

}  // namespace kesta
