#include "core/epub/entries.h"

#include <array>
#include <utility>

#include "core/text/ascii.h"
#include "core/zip/zip_errors.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

CoreResult<std::string> read_epub_entry(const std::filesystem::path& path, std::string_view name) {
  auto source = TRY(zip::open_file_source(path));
  zip::ZipReader archive = TRY(zip::ZipReader::open(std::move(source)));
  return read_shown_entry(archive, name);
}

CoreResult<std::string> read_shown_entry(const zip::ZipReader& archive, std::string_view name) {
  auto index = archive.index_of(name);
  if (!index) return fail(zip::entry_not_found());
  zip::ZipEntryStream stream = TRY(archive.open_entry(*index));
  // The header's size decides before anything is read; the stream refuses content
  // beyond that size, so no more than 64 MiB is ever held.
  if (stream.size() > kMaxShownEntryBytes) return fail(CoreError::invalid(std::string(name) + " is too large to show"));
  // Room for exactly what the header claims (and the one byte more that tells a longer
  // entry), so the string never grows past it by doubling: what a caller counts as
  // held for this entry is what it holds.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(stream.size()) + 1);
  auto read = stream.read_all(bytes, kMaxShownEntryBytes);
  if (!read.ok()) return fail(CoreError::io(std::move(read).error().text));
  return bytes;
}

std::optional<std::string_view> media_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {"css", "text/css"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  std::optional<std::string_view> found = file_extension(stored_file_name(name));
  if (!found) return std::nullopt;
  std::string extension = ascii_lower(*found);
  for (const auto& [known, type] : kTypes)
    if (extension == known) return type;
  return std::nullopt;
}

}  // namespace kesta::epub
