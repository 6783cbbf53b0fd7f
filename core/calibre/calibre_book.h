// CalibreBook: one book of a calibre library as its metadata.db describes it, before
// anything is imported. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::calibre {

struct CalibreBook {
  std::int64_t id = 0;
  std::string title;
  // The book's folder relative to the calibre library folder, as calibre stores it: its
  // bytes, which need not be UTF-8 (every other text here is). Outside input: it is
  // checked against the library folder before any use.
  std::string path;
  std::optional<double> series_index;
  // The leading date of calibre's pubdate ("1965", "1965-08" or "1965-08-01").
  std::optional<std::string> pubdate;
  std::optional<std::string> series;
  std::optional<std::string> publisher;
  std::vector<std::string> authors;    // in the order of calibre's link rows
  std::vector<std::string> tags;       // by name
  std::vector<std::string> languages;  // calibre's codes, in calibre's order
  // The comment as plain text; absent when it has no text at all.
  std::optional<std::string> comments;
  // "type:value", by type.
  std::vector<std::string> identifiers;
  // calibre's own rating (stars doubled), unconverted.
  std::optional<std::int64_t> rating;

  bool operator==(const CalibreBook&) const = default;
};

}  // namespace kesta::calibre
