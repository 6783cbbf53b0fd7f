// Hand-made calibre databases: calibre's tables as far as the import reads them, with
// switches to leave optional tables out, and a helper that adds one book with its
// links. For tests of odd or hostile libraries that calibre itself would never write.
// One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"

namespace kesta::test {

struct CalibreSchema {
  bool comments = true;
  bool identifiers = true;
  bool ratings = true;
  bool ratings_link = true;
  bool languages = true;
};

struct HandMadeBook {
  std::int64_t id = 0;
  std::string title;
  std::string path;
  std::optional<double> series_index = 1.0;
  std::optional<std::string> pubdate;
  std::optional<std::string> series;
  std::optional<std::string> publisher;
  std::vector<std::string> authors;
  std::vector<std::string> tags;
  std::vector<std::string> languages;
  std::optional<std::string> comments;                           // HTML
  std::vector<std::pair<std::string, std::string>> identifiers;  // type, value
  std::optional<std::int64_t> rating;                            // calibre's doubled scale
};

// Creates `metadata.db` with the tables the schema asks for; aborts the test process
// when SQLite refuses.
db::Connection create_calibre_db(const std::filesystem::path& metadata_db, CalibreSchema schema = {});

// Adds one book with its series, publisher, authors, tags, languages, comment,
// identifiers and rating rows (those whose tables exist).
void add_calibre_book(db::Connection& connection, const HandMadeBook& book);

// Runs SQL that the test needs and must succeed.
void run_sql(db::Connection& connection, std::string_view sql);

}  // namespace kesta::test
