/*
 * Turns book records into JSON by appending to one string, so a record's metadata, files and
 * remote files land in the same buffer as the record itself. write_book_record is the shared core:
 * book_to_json calls it once, and BookListWriter calls it for each added book, supplying brackets
 * and separators. Braces, keys and commas are literal text, so valid output rests on the order of
 * the appends. A list is built by constructing the writer, adding books, then calling finish once.
 */
#include "app/commands/library_book_json.h"

#include <charconv>

#include "core/base/large_pages.h"
#include "core/base/value_sets.h"
#include "core/json/json.h"

namespace kesta::app {

using namespace std::string_view_literals;

namespace {

template <class Int>
void append_integer(std::string& out, Int value) {
  // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not read.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_value_text(std::string& out, std::string_view text) {
  // Value-set texts are plain lower-case ASCII: no escaping needed.
  out += '"';
  out += text;
  out += '"';
}

void write_file(std::string& out, const FileRecord& file) {
  out += "{\"id\":"sv;
  append_integer(out, file.id);
  out += ",\"format\":"sv;
  append_value_text(out, to_text(file.format));
  out += ",\"protection\":"sv;
  append_value_text(out, to_text(file.protection));
  out += ",\"path\":"sv;
  append_json_string(out, file.path);
  out += ",\"size\":"sv;
  append_integer(out, file.size);
  out += ",\"sha256\":"sv;
  append_json_string(out, file.sha256);
  out += '}';
}

void write_remote_file(std::string& out, const RemoteFile& file) {
  out += "{\"sha256\":"sv;
  append_json_string(out, file.sha256);
  out += ",\"format\":"sv;
  append_value_text(out, to_text(file.format));
  out += ",\"protection\":"sv;
  append_value_text(out, to_text(file.protection));
  out += ",\"size\":"sv;
  append_integer(out, file.size);
  out += file.ready ? R"(,"ready":true})"sv : R"(,"ready":false})"sv;
}

}  // namespace

void write_metadata_entry(std::string& out, const Metadata& metadata) {
  out += "\"metadata\":"sv;
  append_metadata_json(out, metadata);
}

void write_book_record(std::string& out, const BookRecord& book, std::optional<std::string_view> written_metadata) {
  out += "{\"id\":"sv;
  append_integer(out, book.id);
  out += ",\"uuid\":"sv;
  append_json_string(out, book.uuid);
  out += ',';
  // The given text is appended unchecked and must be one complete JSON object, or the whole reply
  // stops parsing.
  if (written_metadata) {
    out += "\"metadata\":"sv;
    out += *written_metadata;
  } else {
    write_metadata_entry(out, book.metadata);
  }
  out += ",\"added_at\":"sv;
  append_json_string(out, book.added_at);
  out += book.starred ? R"(,"starred":true)"sv : R"(,"starred":false)"sv;
  out += ",\"status\":"sv;
  append_value_text(out, to_text(book.status));
  out += ",\"rating\":"sv;
  // Tests presence, not value: a stored rating of 0 is written as 0, not null.
  if (book.rating)
    append_integer(out, static_cast<unsigned>(*book.rating));
  else
    out += "null"sv;
  out += ",\"cover_path\":"sv;
  if (book.cover_path)
    append_json_string(out, *book.cover_path);
  else
    out += "null"sv;
  out += ",\"position\":"sv;
  if (book.position)
    append_position_json(out, *book.position);
  else
    out += "null"sv;
  out += ",\"files\":["sv;
  for (std::size_t i = 0; i < book.files.size(); ++i) {
    if (i) out += ',';
    write_file(out, book.files[i]);
  }
  out += "],\"elsewhere\":["sv;
  for (std::size_t i = 0; i < book.elsewhere.size(); ++i) {
    if (i) out += ',';
    write_remote_file(out, book.elsewhere[i]);
  }
  out += "]}"sv;
}

std::string book_to_json(BookRecord book) {
  std::string out;
  out.reserve(128);
  write_book_record(out, book);
  return out;
}

BookListWriter::BookListWriter(std::size_t expected) : expected_(expected) {
  out_.reserve(128);
  out_ += '[';
}

void BookListWriter::add(const BookRecord& book, std::optional<std::string_view> written_metadata) {
  if (written_ > 0) out_ += ",\n"sv;
  write_book_record(out_, book, written_metadata);
  ++written_;
  // The first record serves as the size estimate, with a quarter added for the others: 1000
  // characters and 5 expected books reserve 1000 + 1000 * 4 * 5 / 4 = 6000. Longer records merely
  // make the string grow again. An expected count of 0 must not get here, as expected_ - 1 would
  // wrap around.
  if (written_ == 1 && expected_ > 1) {
    out_.reserve(out_.size() + out_.size() * (expected_ - 1) * 5 / 4);
    // Comes after reserve, which may move the buffer.
    prefer_large_pages(out_.data(), out_.capacity());
  }
}

// Moves the text out, so the writer is spent afterwards; with no books added the result is "[]".
std::string BookListWriter::finish() && {
  out_ += ']';
  return std::move(out_);
}

std::string books_to_json(const std::vector<BookRecord>& books) {
  BookListWriter list(books.size());
  for (const BookRecord& book : books) list.add(book);
  return std::move(list).finish();
}

}  // namespace kesta::app
