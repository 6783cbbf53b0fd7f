// The snapshot of a removed book kept in removed_books, so the book can be brought
// back: its books row (Row), its files rows (File) and the ids of its collections.
// Column values are kept exactly as stored; nothing is checked against the value
// sets. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta {

namespace snapshot {

// Every column of the books row but id and uuid.
struct Row {
  std::string metadata;  // the Metadata JSON text, unchanged
  std::string added_at;
  std::int64_t starred = 0;
  std::string status;
  std::optional<std::int64_t> rating;
  std::optional<std::string> cover_path;  // stored form
  std::optional<std::string> position;    // the ReadingPosition JSON text, unchanged

  bool operator==(const Row&) const = default;
};

// One files row.
struct File {
  std::string format;
  std::string protection;
  std::string path;  // stored form
  std::int64_t size = 0;
  std::string sha256;

  bool operator==(const File&) const = default;
};

}  // namespace snapshot

// One removed_books row as read back.
struct RemovedSnapshot {
  snapshot::Row row;
  std::vector<snapshot::File> files;
  std::vector<std::int64_t> collections;

  bool operator==(const RemovedSnapshot&) const = default;
};

}  // namespace kesta
