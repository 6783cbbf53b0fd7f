/*
 * Reads the library book by book and packs two records for each: the manifest text, kept in
 * `texts`, and the names and source paths the writer needs, kept in `books`. Both are added in the
 * same callback, so the two stores run in the same order. Collections, series marks and settings
 * follow once the books are read, because a collection names its members by the uuids gathered in
 * that pass. pack_book and unpack_book share one byte layout, so a change to the order of fields
 * in one needs the same change in the other.
 */
#include "core/backup/collect_backup.h"

#include <cstring>
#include <unordered_map>

#include "core/backup/entry_names.h"
#include "core/files/file_kind.h"
#include "core/version/version.h"
#include "core/store/backup_rows.h"
#include "core/store/books_reader.h"
#include "core/store/collection_records.h"
#include "core/store/filter.h"
#include "core/store/series_mark_records.h"

namespace kesta {

namespace {

// Writes the length as 8 bytes in the machine's own byte order, then the bytes themselves, so a
// text may hold any byte, even a zero. "abc" takes 11 bytes and an empty text 8.
void put_text(std::string& out, std::string_view text) {
  const std::uint64_t length = text.size();
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(text);
}

void put_number(std::string& out, std::uint64_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads back what put_text and put_number wrote, in order.
class Unpacker {
 public:
  explicit Unpacker(std::string_view bytes) : bytes_(bytes) {}
  CoreResult<std::uint64_t> number() {
    if (bytes_.size() < sizeof(std::uint64_t)) return fail(damaged());
    std::uint64_t value = 0;
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return value;
  }
  CoreResult<std::string> text() {
    std::uint64_t length = TRY(number());
    // Checked before the cut, since remove_prefix past the end of a view is undefined.
    if (bytes_.size() < length) return fail(damaged());
    std::string value(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return value;
  }
  bool at_end() const { return bytes_.empty(); }

 private:
  static CoreError damaged() { return CoreError::zip("a backup's records are damaged"); }
  std::string_view bytes_;
};

}  // namespace

// Needs at least as many sources as files, since both are read at the same index. A book with an
// empty title, no files and no cover packs to 24 bytes: the title's length, the file count and the
// cover flag.
std::string pack_book(const CollectedBook& book) {
  std::string out;
  put_text(out, book.title);
  put_number(out, book.files.size());
  for (std::size_t i = 0; i < book.files.size(); ++i) {
    const SavedFile& file = book.files[i];
    put_text(out, file.path);
    put_number(out, static_cast<std::uint64_t>(file.format));
    put_number(out, static_cast<std::uint64_t>(file.protection));
    put_number(out, file.size);
    put_text(out, file.sha256);
    put_text(out, book.sources[i].native());
  }
  // The flag is 1 only when both the entry name and its source are there; a cover with just one of
  // them is left out.
  put_number(out, book.cover && book.cover_source ? 1 : 0);
  if (book.cover && book.cover_source) {
    put_text(out, *book.cover);
    put_text(out, book.cover_source->native());
  }
  return out;
}

CoreResult<CollectedBook> unpack_book(std::string_view packed) {
  Unpacker in(packed);
  CollectedBook book;
  book.title = TRY(in.text());
  const std::uint64_t files = TRY(in.number());
  // The count is not trusted for an allocation up front: each round reads at least 48 bytes (six
  // numbers or lengths), so a count that is too high ends in the damaged error when the bytes run
  // out.
  for (std::uint64_t i = 0; i < files; ++i) {
    SavedFile file;
    file.path = TRY(in.text());
    file.format = static_cast<FileFormat>(TRY(in.number()));
    file.protection = static_cast<Protection>(TRY(in.number()));
    file.size = TRY(in.number());
    file.sha256 = TRY(in.text());
    book.files.push_back(std::move(file));
    book.sources.emplace_back(TRY(in.text()));
  }
  if (TRY(in.number()) != 0) {
    book.cover = TRY(in.text());
    book.cover_source = std::filesystem::path(TRY(in.text()));
  }
  // Bytes left over mean the record was not read as it was written, so the whole book is refused.
  if (!in.at_end()) return fail(CoreError::zip("a backup's records are damaged"));
  return book;
}

CoreResult<CollectedBackup> collect_backup(Library& library, Json settings) {
  CollectedBackup collected;
  std::unordered_map<std::int64_t, std::string> uuids;
  BackupFileNames names;
  // A book at a time: its record becomes its manifest text, packed, and the little the
  // writer needs besides.
  TRY(for_each_book(library, Filter{}, [&](BookRecord& book) -> CoreResult<void> {
    // Copied here, because book.uuid is moved into the saved record further down.
    uuids.emplace(book.id, book.uuid);
    if (book.files.empty())
      collected.problems.push_back("\"" + book.metadata.title + "\": its file is not on this computer");
    SavedBook saved;
    CollectedBook kept;
    for (const FileRecord& file : book.files) {
      // Each take() claims a new name, so it is called once per file and its result is shared by
      // both records.
      saved.files.push_back(
          SavedFile{names.take(book.metadata, file.path), file.format, file.protection, file.size, file.sha256});
      kept.sources.emplace_back(file.path);
    }
    // The branch dereferences cover_path, so it relies on names_regular_file being false when
    // there is no path.
    if (names_regular_file(book.cover_path)) {
      saved.cover = backup_cover_name(book.uuid, *book.cover_path);
      kept.cover = saved.cover;
      kept.cover_source = *book.cover_path;
    }
    // The title and files are copied before the metadata is moved out, and before book_text makes
    // the manifest text from `saved`.
    kept.title = book.metadata.title;
    kept.files = saved.files;
    saved.uuid = std::move(book.uuid);
    saved.added_at = std::move(book.added_at);
    saved.metadata = std::move(book.metadata);
    saved.starred = book.starred;
    saved.status = book.status;
    saved.rating = book.rating;
    saved.position = std::move(book.position);
    TRY(collected.texts.add(TRY(ManifestWriter::book_text(saved))));
    // Two files and a cover add 3; a book without files or cover adds nothing.
    collected.entries += kept.files.size() + (kept.cover_source ? 1 : 0);
    TRY(collected.books.add(pack_book(kept)));
    return {};
  }));
  TRY(collected.texts.seal());
  TRY(collected.books.seal());
  std::vector<CollectionRecord> collections = TRY(collections_with_books(library));
  collected.manifest.app = std::string(kesta_version());
  collected.manifest.created = TRY(local_time_text(library));
  for (CollectionRecord& collection : collections) {
    SavedCollection saved{std::move(collection.name), {}};
    for (std::int64_t id : collection.book_ids) {
      // A member id that the book pass did not meet is left out, so a collection refers only to
      // books in this backup.
      if (auto found = uuids.find(id); found != uuids.end()) saved.books.push_back(found->second);
    }
    collected.manifest.collections.push_back(std::move(saved));
  }
  collected.manifest.series = TRY(all_series_marks(library));
  collected.manifest.settings = std::move(settings);
  collected.folder = library.folder;
  return collected;
}

}  // namespace kesta
