#include "core/epub/entry_text.h"

#include "core/text/utf8.h"
#include "core/zip/zip_errors.h"

namespace kesta::epub {

CoreResult<std::string> read_text_entry(const zip::ZipReader& archive, std::string_view name) {
  auto index = archive.index_of(name);
  if (!index) return fail(zip::entry_not_found());
  return read_text_entry(archive, *index);
}

CoreResult<std::string> read_text_entry(const zip::ZipReader& archive, size_t index) {
  zip::ZipEntryStream stream = TRY(archive.open_entry(index));
  std::string text;
  auto read = stream.read_all(text, kMaxPackageFileBytes);
  // Once an entry is open, whatever goes wrong while its bytes come in is a failure to
  // read, whatever the archive layer calls it.
  if (!read.ok()) return fail(CoreError::io(std::move(read).error().text));
  if (!is_valid_utf8(text)) return fail(CoreError::io("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace kesta::epub
