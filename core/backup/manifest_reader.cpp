#include "core/backup/manifest_reader.h"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/json_decode.h"
#include "core/store/metadata_limits.h"

namespace kesta {

namespace {

constexpr std::size_t kPiece = 131072;

// The heap a string holds beyond its own object (none for a short one kept inline).
std::size_t heap_of(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}
std::size_t heap_of(const std::optional<std::string>& text) { return text ? heap_of(*text) : 0; }
std::size_t heap_of(const std::vector<std::string>& texts) {
  std::size_t bytes = texts.capacity() * sizeof(std::string);
  for (const std::string& text : texts) bytes += heap_of(text);
  return bytes;
}

std::size_t record_bytes(const SavedBook& book) {
  const Metadata& m = book.metadata;
  std::size_t bytes = sizeof(SavedBook) + heap_of(book.uuid) + heap_of(book.added_at) + heap_of(m.title) +
                      heap_of(m.authors) + heap_of(m.language) + heap_of(m.publisher) + heap_of(m.description) +
                      heap_of(m.identifiers) + heap_of(m.series) + heap_of(m.tags) + heap_of(m.published) +
                      heap_of(book.cover) + book.files.capacity() * sizeof(SavedFile);
  if (book.position) bytes += heap_of(book.position->chapter);
  for (const SavedFile& file : book.files) bytes += heap_of(file.path) + heap_of(file.sha256);
  return bytes;
}
std::size_t record_bytes(const SavedCollection& collection) {
  return sizeof(SavedCollection) + heap_of(collection.name) + heap_of(collection.books);
}
std::size_t record_bytes(const SeriesMark& mark) { return sizeof(SeriesMark) + heap_of(mark.name); }

// The bytes of the source one at a time, counted against the text's bound.
class Source {
 public:
  Source(const ReadBytes& read, std::uint64_t limit) : read_(read), limit_(limit), buffer_(kPiece) {}

  // The next byte without taking it; none at the end or after a failure.
  std::optional<char> peek() {
    if (at_ == size_ && !refill()) return std::nullopt;
    return static_cast<char>(buffer_[at_]);
  }
  std::optional<char> take() {
    std::optional<char> c = peek();
    if (c) ++at_;
    return c;
  }
  void skip_blanks() {
    while (std::optional<char> c = peek()) {
      if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return;
      ++at_;
    }
  }
  // Set once reading failed or the text passed its bound; the scan then ends.
  std::optional<CoreError>& failure() { return failure_; }

 private:
  bool refill() {
    if (failure_ || ended_) return false;
    auto n = read_(buffer_);
    if (!n.ok()) {
      failure_ = std::move(n).error();
      return false;
    }
    if (*n == 0) {
      ended_ = true;
      return false;
    }
    total_ += *n;
    if (total_ > limit_) {
      failure_ = manifest_too_large();
      return false;
    }
    at_ = 0;
    size_ = *n;
    return true;
  }

  const ReadBytes& read_;
  const std::uint64_t limit_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::uint64_t total_ = 0;
  bool ended_ = false;
  std::optional<CoreError> failure_;
};

enum class Scan { Ok, NotJson, Stopped };

// Copies the text of one JSON value into `out` (or passes over it when there is none): a
// string to its closing quote, an array or object to its matching bracket, anything else
// to the next delimiter. Whether it is valid JSON is left to the strict reader that
// parses the copy.
Scan copy_value(Source& source, std::size_t limit, std::string* out) {
  if (out) out->clear();
  std::size_t length = 0;
  std::optional<char> first = source.peek();
  if (!first) return source.failure() ? Scan::Stopped : Scan::NotJson;
  auto keep = [&](char c) {
    if (length == limit) {
      source.failure() = manifest_too_large();
      return false;
    }
    ++length;
    if (out) out->push_back(c);
    return true;
  };
  if (*first != '"' && *first != '[' && *first != '{') {
    while (std::optional<char> c = source.peek()) {
      if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == ',' || *c == ']' || *c == '}') break;
      if (!keep(*c)) return Scan::Stopped;
      source.take();
    }
    if (source.failure()) return Scan::Stopped;
    return length == 0 ? Scan::NotJson : Scan::Ok;
  }
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  while (std::optional<char> c = source.take()) {
    if (!keep(*c)) return Scan::Stopped;
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (*c == '\\') {
        escaped = true;
      } else if (*c == '"') {
        in_string = false;
        if (depth == 0) return Scan::Ok;
      }
    } else if (*c == '"') {
      in_string = true;
    } else if (*c == '[' || *c == '{') {
      ++depth;
    } else if (*c == ']' || *c == '}') {
      if (depth == 0 || --depth == 0) return Scan::Ok;
    }
  }
  return source.failure() ? Scan::Stopped : Scan::NotJson;
}

// Copies one book of "books" as copy_value does, cut on the way to what a book may hold
// (metadata_limits.h): a string to about its limit (a string that is an element of a
// list to a name's, any other to a description's; counted in the bytes it stands for,
// cut at a character's and an escape's end) and an array to its first kMaxListEntries
// elements. So a book written by an older Kesta, before the limits, with megabytes of
// text or a hundred thousand tags, still reads, as the library it came from would
// open; the restore cuts it exactly. `cut` tells whether anything was left out. A book
// that is still past `limit` once cut (many members, deep nesting) stops the reading.
class BookCopy {
 public:
  BookCopy(Source& source, std::size_t limit, std::string& out) : source_(source), limit_(limit), out_(out) {}

  Scan run(bool& cut) {
    out_.clear();
    std::optional<char> first = source_.peek();
    if (!first) return source_.failure() ? Scan::Stopped : Scan::NotJson;
    if (*first != '{' && *first != '[') return copy_value(source_, limit_, &out_);
    while (std::optional<char> c = source_.take()) {
      const Step step = in_string_ ? string_byte(*c) : structure_byte(*c);
      if (step == Step::Stop) return Scan::Stopped;
      if (step == Step::Done) {
        cut = cut_;
        return Scan::Ok;
      }
    }
    return source_.failure() ? Scan::Stopped : Scan::NotJson;
  }

 private:
  enum class Step { Go, Stop, Done };

  struct Frame {
    bool array = false;
    std::size_t commas = 0;
  };

  bool keep(char c) {
    if (out_.size() == limit_) {
      source_.failure() = manifest_too_large();
      return false;
    }
    out_.push_back(c);
    return true;
  }

  Step structure_byte(char c) {
    if (skip_from_) {
      // Passing over the elements of a list past its limit, up to the list's end.
      if (c == '"') {
        in_string_ = true;
        dropping_ = true;
        escaped_ = false;
      } else if (c == '[' || c == '{') {
        frames_.push_back(Frame{c == '['});
      } else if (c == ']' || c == '}') {
        if (frames_.size() == *skip_from_) {
          skip_from_.reset();
          return close(c);
        }
        frames_.pop_back();
      }
      return Step::Go;
    }
    if (c == '"') {
      in_string_ = true;
      dropping_ = false;
      escaped_ = false;
      hex_left_ = 0;
      high_surrogate_ = false;
      bytes_ = 0;
      cap_ = !frames_.empty() && frames_.back().array ? kMaxNameBytes : kMaxDescriptionBytes;
      return keep(c) ? Step::Go : Step::Stop;
    }
    if (c == '[' || c == '{') {
      frames_.push_back(Frame{c == '['});
      return keep(c) ? Step::Go : Step::Stop;
    }
    if (c == ']' || c == '}') return close(c);
    if (c == ',' && !frames_.empty() && frames_.back().array) {
      if (frames_.back().commas + 1 >= kMaxListEntries) {
        cut_ = true;
        skip_from_ = frames_.size();
        return Step::Go;
      }
      ++frames_.back().commas;
    }
    return keep(c) ? Step::Go : Step::Stop;
  }

  Step close(char c) {
    if (!keep(c)) return Step::Stop;
    if (frames_.empty()) return Step::Done;  // not JSON; the strict reader says so
    frames_.pop_back();
    return frames_.empty() ? Step::Done : Step::Go;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  }

  Step string_byte(char c) {
    const bool closing = !escaped_ && hex_left_ == 0 && c == '"';
    if (dropping_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (closing) {
        in_string_ = false;
        if (!skip_from_ && !keep(c)) return Step::Stop;
      }
      return Step::Go;
    }
    if (closing) {
      in_string_ = false;
      return keep(c) ? Step::Go : Step::Stop;
    }
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    const bool at_boundary = !escaped_ && hex_left_ == 0 && !continuation && !(high_surrogate_ && c == '\\');
    if (at_boundary && bytes_ >= cap_) {
      cut_ = true;
      dropping_ = true;
      escaped_ = c == '\\';
      return Step::Go;
    }
    if (high_surrogate_ && c != '\\') high_surrogate_ = false;
    if (escaped_) {
      escaped_ = false;
      if (c == 'u') {
        hex_left_ = 4;
        hex_value_ = 0;
      } else {
        ++bytes_;
      }
    } else if (hex_left_ > 0) {
      hex_value_ = hex_value_ * 16 + hex_digit(c);
      if (--hex_left_ == 0) {
        // A surrogate is half of a four-byte character.
        const bool surrogate = hex_value_ >= 0xD800 && hex_value_ <= 0xDFFF;
        bytes_ += hex_value_ < 0x80 ? 1 : hex_value_ < 0x800 || surrogate ? 2 : 3;
        high_surrogate_ = hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF;
      }
    } else if (c == '\\') {
      escaped_ = true;
    } else {
      ++bytes_;
    }
    return keep(c) ? Step::Go : Step::Stop;
  }

  Source& source_;
  const std::size_t limit_;
  std::string& out_;
  std::vector<Frame> frames_;
  std::optional<std::size_t> skip_from_;  // the depth of the list being passed over
  bool cut_ = false;
  bool in_string_ = false;
  bool dropping_ = false;  // the rest of this string is left out
  bool escaped_ = false;
  int hex_left_ = 0;
  unsigned hex_value_ = 0;
  bool high_surrogate_ = false;  // the escape just read must be followed by its pair
  std::size_t bytes_ = 0;        // of the string, as decoded
  std::size_t cap_ = 0;
};

// The members whose arrays are read element by element.
enum class Streamed { Books, Collections, Series, None };

Streamed streamed_member(const std::string& key) {
  if (key == "books") return Streamed::Books;
  if (key == "collections") return Streamed::Collections;
  if (key == "series") return Streamed::Series;
  return Streamed::None;
}

// The other members the manifest's record reads; any further one is passed over unread.
bool is_read_member(const std::string& key) {
  return key == "kesta_backup" || key == "app" || key == "created" || key == "settings" ||
         streamed_member(key) != Streamed::None;
}

class ManifestScan {
 public:
  ManifestScan(const ReadBytes& read, const ManifestLimits& limits, const BookVisitor* each_book)
      : limits_(limits), source_(read, limits.text), each_book_(each_book) {}

  CoreResult<Manifest> run() {
    const Scan scanned = scan_object();
    if (source_.failure()) return fail(std::move(*source_.failure()));
    if (scanned != Scan::Ok) return fail(not_a_backup());
    source_.skip_blanks();
    if (source_.peek()) return fail(not_a_backup());
    if (source_.failure()) return fail(std::move(*source_.failure()));

    auto version = rest_.find("kesta_backup");
    if (version == rest_.end() || !version->is_number_unsigned()) return fail(not_a_backup());
    const std::uint64_t format = version->get<std::uint64_t>();
    if (format == 0) return fail(not_a_backup());
    if (format > kBackupFormat)
      return fail(CoreError::invalid("This backup was made by a newer Kesta. Update Kesta first"));
    for (std::optional<CoreError>& failure : record_failures_) {
      if (failure) return fail(std::move(*failure));
    }
    // The streamed arrays stand in the object as empty ones, so that the record reader
    // still sees a member it requires; their records are put in afterwards.
    for (const char* key : {"books", "collections", "series"}) {
      if (in_records_[static_cast<std::size_t>(streamed_member(key))]) rest_[key] = Json::array();
    }
    Manifest manifest = TRY(manifest_from_value(rest_));
    if (in_records_[0]) manifest.books = std::move(books_);
    if (in_records_[1]) manifest.collections = std::move(collections_);
    if (in_records_[2]) manifest.series = std::move(series_);
    return manifest;
  }

 private:
  // A copied value as a tree; none (the scan ends) when it is not JSON.
  std::optional<Json> parsed(const std::string& text) {
    auto value = read_json(text, JsonReadOptions{.allow_duplicate_keys = true});
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  }

  template <class Record>
  Scan add_record(const Json& value, std::vector<Record>& records, std::optional<CoreError>& failure,
                  bool cut = false) {
    if (failure) return Scan::Ok;  // only the syntax of the rest still counts
    auto record = decode_json_value<Record>(value);
    if (!record.ok()) {
      failure = std::move(record).error();
      return Scan::Ok;
    }
    if constexpr (std::is_same_v<Record, SavedBook>) record->cut_when_read = cut;
    records_bytes_ += record_bytes(*record);
    if (records_bytes_ > limits_.records) {
      source_.failure() = manifest_too_large();
      return Scan::Stopped;
    }
    if constexpr (std::is_same_v<Record, SavedBook>) {
      books_bytes_ += record_bytes(*record);
      if (each_book_ != nullptr && *each_book_) {
        // Handed over and dropped, counted as though kept: the same bounds hold.
        if (CoreResult<void> visited = (*each_book_)(*record); !visited.ok()) failure = std::move(visited).error();
        return Scan::Ok;
      }
    }
    records.push_back(std::move(record).value());
    return Scan::Ok;
  }

  Scan add_element(Streamed member, const Json& value, bool cut) {
    switch (member) {
      case Streamed::Books:
        return add_record(value, books_, record_failures_[0], cut);
      case Streamed::Collections:
        return add_record(value, collections_, record_failures_[1]);
      case Streamed::Series:
        return add_record(value, series_, record_failures_[2]);
      case Streamed::None:
        break;
    }
    return Scan::Ok;
  }

  void forget(Streamed member) {
    // A repeated member replaces the first, as in the whole tree.
    switch (member) {
      case Streamed::Books:
        records_bytes_ -= std::min(records_bytes_, books_bytes_);
        books_bytes_ = 0;
        books_.clear();
        break;
      case Streamed::Collections:
        records_bytes_ -= std::min(records_bytes_, bytes_of(collections_));
        collections_.clear();
        break;
      case Streamed::Series:
        records_bytes_ -= std::min(records_bytes_, bytes_of(series_));
        series_.clear();
        break;
      case Streamed::None:
        return;
    }
    in_records_[static_cast<std::size_t>(member)] = false;
    record_failures_[static_cast<std::size_t>(member)].reset();
  }

  template <class Record>
  static std::uint64_t bytes_of(const std::vector<Record>& records) {
    std::uint64_t bytes = 0;
    for (const Record& record : records) bytes += record_bytes(record);
    return bytes;
  }

  // After "[": elements separated by commas up to "]".
  Scan scan_array(Streamed member) {
    source_.take();
    source_.skip_blanks();
    if (source_.peek() == ']') {
      source_.take();
      return Scan::Ok;
    }
    for (;;) {
      source_.skip_blanks();
      bool cut = false;
      Scan copied = member == Streamed::Books ? BookCopy(source_, limits_.element, text_).run(cut)
                                              : copy_value(source_, limits_.element, &text_);
      if (copied != Scan::Ok) return copied;
      std::optional<Json> value = parsed(text_);
      if (!value) return Scan::NotJson;
      Scan added = add_element(member, *value, cut);
      if (added != Scan::Ok) return added;
      source_.skip_blanks();
      std::optional<char> next = source_.take();
      if (next == ']') return Scan::Ok;
      if (next != ',') return source_.failure() ? Scan::Stopped : Scan::NotJson;
    }
  }

  Scan scan_member() {
    Scan copied = copy_value(source_, limits_.value, &text_);
    if (copied != Scan::Ok) return copied;
    std::optional<Json> key_value = parsed(text_);
    if (!key_value || !key_value->is_string()) return Scan::NotJson;
    const std::string key = key_value->get<std::string>();
    source_.skip_blanks();
    if (source_.take() != ':') return source_.failure() ? Scan::Stopped : Scan::NotJson;
    source_.skip_blanks();
    const Streamed member = streamed_member(key);
    forget(member);
    rest_.erase(key);
    if (member != Streamed::None && source_.peek() == '[') {
      in_records_[static_cast<std::size_t>(member)] = true;
      return scan_array(member);
    }
    if (!is_read_member(key)) return copy_value(source_, kManifestTextLimit, nullptr);
    copied = copy_value(source_, limits_.value, &text_);
    if (copied != Scan::Ok) return copied;
    std::optional<Json> value = parsed(text_);
    if (!value) return Scan::NotJson;
    rest_[key] = std::move(*value);
    return Scan::Ok;
  }

  Scan scan_object() {
    source_.skip_blanks();
    if (source_.take() != '{') return source_.failure() ? Scan::Stopped : Scan::NotJson;
    source_.skip_blanks();
    if (source_.peek() == '}') {
      source_.take();
      return Scan::Ok;
    }
    for (;;) {
      source_.skip_blanks();
      Scan member = scan_member();
      if (member != Scan::Ok) return member;
      source_.skip_blanks();
      std::optional<char> next = source_.take();
      if (next == '}') return Scan::Ok;
      if (next != ',') return source_.failure() ? Scan::Stopped : Scan::NotJson;
    }
  }

  const ManifestLimits limits_;
  Source source_;
  std::string text_;  // the value being read, reused
  Json rest_ = Json::object();
  std::vector<SavedBook> books_;
  std::vector<SavedCollection> collections_;
  std::vector<SeriesMark> series_;
  std::array<bool, 3> in_records_{};  // whether each streamed member was last an array
  std::uint64_t records_bytes_ = 0;
  std::uint64_t books_bytes_ = 0;  // of them, the books'
  const BookVisitor* each_book_ = nullptr;
  // The first element of each streamed member that did not read, named once the version
  // is known to be one this program reads.
  std::array<std::optional<CoreError>, 3> record_failures_;
};

}  // namespace

CoreError not_a_backup() { return CoreError::invalid("This is not a backup made by Kesta"); }

CoreError manifest_too_large() {
  return CoreError::invalid("This backup's kesta-backup.json is larger than Kesta reads");
}

CoreResult<Manifest> read_backup_manifest(const ReadBytes& read, const ManifestLimits& limits) {
  return ManifestScan(read, limits, nullptr).run();
}

CoreResult<Manifest> read_backup_manifest(const ReadBytes& read, const BookVisitor& each_book,
                                          const ManifestLimits& limits) {
  return ManifestScan(read, limits, &each_book).run();
}

}  // namespace kesta
