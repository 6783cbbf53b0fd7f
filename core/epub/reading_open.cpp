#include "core/epub/reading_open.h"

#include <string_view>
#include <utility>

#include "core/epub/container.h"
#include "core/epub/entries.h"
#include "core/epub/entry_text.h"
#include "core/zip/zip_errors.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

CoreResult<ReadingPackage> open_for_reading(const std::filesystem::path& path) {
  auto source = TRY(zip::open_file_source(path));
  zip::ZipReader archive = TRY(zip::ZipReader::open(std::move(source)));
  ReadingPackage opened;
  opened.opf_path = TRY(read_container(archive));
  auto package = archive.index_of(opened.opf_path);
  if (!package) return fail(zip::entry_not_found());
  // The package is held whole, like any entry the reader is given, so it has the same
  // cap; the stream refuses a header that understates the size.
  if (archive.entry(*package).uncompressed_size > kMaxShownEntryBytes)
    return fail(CoreError::invalid(opened.opf_path + " is too large to show"));
  std::string text = TRY(read_text_entry(archive, *package));
  std::size_t start = 0;
  while (std::string_view(text).substr(start, kByteOrderMark.size()) == kByteOrderMark) start += kByteOrderMark.size();
  opened.opf = text.substr(start);
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    // A damaged local header fails the opening even for an entry the reader never
    // asks for: the archive is not what its directory claims.
    TRY(archive.local_header(i));
    const zip::ZipEntry& entry = archive.entry(i);
    if (entry.is_file()) opened.sizes[entry.name] = entry.uncompressed_size;
  }
  return opened;
}

}  // namespace kesta::epub
