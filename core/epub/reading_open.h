// Opening an EPUB for the built-in reader: the package document's path and text and
// the uncompressed size of every file entry, which is all the page needs to lay the
// book out (it parses the package itself). No shared state: each call opens its own
// file and archive reader, so calls may run on several blocking-pool threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/base/core_error.h"

namespace kesta::epub {

struct ReadingPackage {
  std::string opf_path;  // as META-INF/container.xml names it
  std::string opf;       // the package text, leading U+FEFF characters removed
  // Every file entry (no directories, no symbolic links) by its decoded name, in
  // ascending byte order of the names.
  std::map<std::string, std::uint64_t> sizes;
};

// Errors, in the order they are met: the file cannot be opened (Io); it is no archive
// (Zip); the container's errors; no entry of the package path (Zip); the package holds
// more than 64 MiB (Invalid "{path} is too large to show"), cannot be read or is not
// UTF-8 (Io); an entry's local header is unreadable (Zip).
CoreResult<ReadingPackage> open_for_reading(const std::filesystem::path& path);

}  // namespace kesta::epub
