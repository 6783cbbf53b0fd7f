// The generated library the list benchmarks read: a temporary library folder filled
// with `count` books of varied metadata, most with one stored file, a cover named by
// the book and, for half of them, a reading position. Built once per size on the
// benchmark's thread, before any timing.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/transaction.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace kesta::bench {

// 64 hex digits led by `salt`, unique per `i`: a stand-in SHA-256 or account file key.
inline std::string hex64(int i, char salt) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, "%c%063x", salt, i);
  return buffer;
}

inline Metadata generated_metadata(int i) {
  Metadata m;
  m.title = "The Book of Things, Volume " + std::to_string(i) + " — “Édition”";
  m.authors = {"Author " + std::to_string(i % 977)};
  if (i % 3 == 0) m.authors.push_back("Co-Author Żółć");
  if (i % 3) m.language = "en";
  m.publisher = "Publisher " + std::to_string(i % 101);
  if (i % 2)
    m.description =
        "A long description with a line break\nand some text that goes on for a while to look like a real "
        "blurb of a real book, with a few more words in it.";
  m.identifiers = {"isbn:978" + std::to_string(1000000000 + i)};
  if (i % 4) {
    m.series = "Series " + std::to_string(i % 50);
    m.series_index = 1.0 + (i % 7) * 0.5;
  }
  m.tags = {"fiction", "tag " + std::to_string(i % 13)};
  m.published = "1965-08-01";
  return m;
}

// A fresh empty folder under the system's temp folder; aborts when none can be made.
inline std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kesta-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Closes the generated library and removes the temp folder holding it; errors ignored.
inline void remove_generated(std::optional<Library>& library, const std::filesystem::path& root) {
  library.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

struct GeneratedBooks {
  int count = 0;
  // When set, every n-th book has no stored file, only files held in the account
  // (a sync item naming one); zero gives every book its stored file.
  int account_only_every = 0;
  // Added to the number in every book's uuid: the same files under other books' uuids,
  // as the same library imported on another computer.
  long long uuid_offset = 0;
};

// Inserts the generated books into `library` in one transaction; aborts on failure.
inline void insert_generated_books(Library& library, GeneratedBooks books) {
  auto filled = db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    for (int i = 0; i < books.count; ++i) {
      std::string uuid = "123e4567-e89b-42d3-a456-" + std::to_string(100000000000LL + books.uuid_offset + i);
      std::optional<std::string> position;
      if (i % 2) position = position_json({"OEBPS/ch" + std::to_string(i % 30) + ".xhtml", 1234u + i, 0.125});
      TRY(library.conn.execute_cached(
          "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, cover_path, position)"
          " VALUES (?1, ?2, '2024-03-01 12:34:56', ?3, ?4, ?5, ?6, ?7)",
          uuid, TRY(metadata_json(generated_metadata(i))), i % 5 == 0, i % 4 ? "reading" : "none",
          i % 6 ? std::optional<int>(i % 6) : std::nullopt, "covers/" + uuid + ".jpg", position));
      std::int64_t id = library.conn.last_insert_rowid();
      if (books.account_only_every && i % books.account_only_every == 0) {
        std::string fields = "{\"f:" + hex64(i, 'a') +
                             "\":[{\"format\":\"epub\",\"protection\":\"none\",\"size\":1000,\"ext\":\"epub\"},1],"
                             "\"u:" +
                             hex64(i, 'a') + "\":[true,2]}";
        TRY(library.conn.execute_cached(
            "INSERT INTO sync_items (kind, key, fields, dirty) VALUES ('book', ?1, ?2, '[]')", uuid, fields));
        continue;
      }
      std::string sha = hex64(i, 'b');
      TRY(library.conn.execute_cached(
          "INSERT INTO files (book_id, format, protection, path, size, sha256) VALUES (?1, 'epub', 'none', ?2, ?3, ?4)",
          id, "books/" + sha.substr(0, 2) + "/" + sha + ".epub", 1048576 + i, sha));
    }
    return {};
  });
  if (!filled.ok()) std::abort();
}

}  // namespace kesta::bench
