// The book record as the page receives it: one compact JSON object per book, keys in
// a fixed order, written straight into a growing text (no JSON tree is built, so a
// list of many books costs one pass). Also the pieces other replies embed. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/book_record.h"
#include "core/store/metadata.h"

namespace kesta::app {

// Appends {"id":…,"uuid":…,"metadata":{…},"added_at":…,"starred":…,"status":…,
// "rating":…,"cover_path":…,"position":…,"files":[…],"elsewhere":[…]}.
// `written_metadata`, when given, is the book's metadata already in its written form
// (append_metadata_json's), copied in place of book.metadata.
void write_book_record(std::string& out, const BookRecord& book,
                       std::optional<std::string_view> written_metadata = std::nullopt);
// The whole reply for one book.
std::string book_to_json(BookRecord book);
// "[" records separated by ",\n" "]": one record a line. JSON writes a line break inside a
// string only as an escape, so the page can parse a long list a run of whole lines at a
// time as it arrives (page/src/commands/listText.ts).
std::string books_to_json(const std::vector<BookRecord>& books);

// The same list written one record at a time, as the books are read.
class BookListWriter {
 public:
  // `expected`: how many books the list will hold at most (0 when unknown). Books are
  // alike in size, so room for all of them is made once the first is written, which
  // saves copying the text over and over as it grows.
  explicit BookListWriter(std::size_t expected);
  void add(const BookRecord& book, std::optional<std::string_view> written_metadata = std::nullopt);
  std::string finish() &&;

 private:
  std::string out_;
  std::size_t expected_;
  std::size_t written_ = 0;
};
// Appends "metadata":{…} inside an object being written.
void write_metadata_entry(std::string& out, const Metadata& metadata);

}  // namespace kesta::app
