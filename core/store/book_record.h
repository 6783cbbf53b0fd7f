// BookRecord: one book as the store reads it and the page receives it, with its
// stored files (FileRecord) and the files only the account holds (RemoteFile).
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/value_sets.h"
#include "core/store/metadata.h"

namespace kesta {

struct FileRecord {
  std::int64_t id = 0;
  FileFormat format = FileFormat::unknown;
  Protection protection = Protection::unknown;
  std::string path;  // full path once read by the book readers
  std::uint64_t size = 0;
  std::string sha256;

  bool operator==(const FileRecord&) const = default;
};

// A file the book has in the account but not on this device.
struct RemoteFile {
  std::string sha256;
  FileFormat format = FileFormat::unknown;
  Protection protection = Protection::unknown;
  std::uint64_t size = 0;
  bool ready = false;  // the account holds the file's content
  std::string ext;     // as the account records it; not sent to the page

  bool operator==(const RemoteFile&) const = default;
};

struct BookRecord {
  std::int64_t id = 0;
  std::string uuid;
  Metadata metadata;
  std::string added_at;  // SQLite datetime text, unchanged
  bool starred = false;
  ReadingStatus status = ReadingStatus::none;
  std::optional<std::uint8_t> rating;     // 0 to 5 as read
  std::optional<std::string> cover_path;  // full path
  std::optional<ReadingPosition> position;
  std::vector<FileRecord> files;      // ascending file id
  std::vector<RemoteFile> elsewhere;  // only for a book without files

  bool operator==(const BookRecord&) const = default;
};

}  // namespace kesta
