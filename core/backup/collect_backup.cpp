#include "core/backup/collect_backup.h"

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

CoreResult<CollectedBackup> collect_backup(Library& library, Json settings) {
  CollectedBackup collected;
  std::vector<BookRecord> books = TRY(select_books(library, Filter{}));
  std::unordered_map<std::int64_t, std::string> uuids;
  BackupFileNames names;
  collected.manifest.books.reserve(books.size());
  collected.sources.reserve(books.size());
  for (BookRecord& book : books) {
    uuids.emplace(book.id, book.uuid);
    if (book.files.empty())
      collected.problems.push_back("\"" + book.metadata.title + "\": its file is not on this computer");
    SavedBook saved;
    BookSources sources;
    for (const FileRecord& file : book.files) {
      saved.files.push_back(
          SavedFile{names.take(book.metadata, file.path), file.format, file.protection, file.size, file.sha256});
      sources.files.emplace_back(file.path);
    }
    if (names_regular_file(book.cover_path)) {
      saved.cover = backup_cover_name(book.uuid, *book.cover_path);
      sources.cover = *book.cover_path;
    }
    saved.uuid = std::move(book.uuid);
    saved.added_at = std::move(book.added_at);
    saved.metadata = std::move(book.metadata);
    saved.starred = book.starred;
    saved.status = book.status;
    saved.rating = book.rating;
    saved.position = std::move(book.position);
    collected.manifest.books.push_back(std::move(saved));
    collected.sources.push_back(std::move(sources));
    // What the record still holds (its files' rows, its cover's path) goes now, not with
    // the whole library's records at the end.
    book = BookRecord{};
  }
  std::vector<BookRecord>().swap(books);
  std::vector<CollectionRecord> collections = TRY(collections_with_books(library));
  collected.manifest.app = std::string(kesta_version());
  collected.manifest.created = TRY(local_time_text(library));
  for (CollectionRecord& collection : collections) {
    SavedCollection saved{std::move(collection.name), {}};
    for (std::int64_t id : collection.book_ids) {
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
