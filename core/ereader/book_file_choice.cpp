#include "core/ereader/book_file_choice.h"

#include "core/files/file_kind.h"
#include "core/text/unicode.h"

namespace kesta {

std::optional<ChosenFile> choose_book_file(const BookRecord& book, std::span<const FormatChoice> formats) {
  for (const FormatChoice& choice : formats) {
    for (const FileRecord& file : book.files) {
      if (file.format != choice.format || file.protection != Protection::none) continue;
      if (is_regular_file_at(file.path)) return ChosenFile{&file, choice.extension};
      break;
    }
  }
  return std::nullopt;
}

std::string no_file_warning(const BookRecord& book, std::span<const FormatChoice> formats, std::string_view none_tail) {
  const std::string opening = "\"" + book.metadata.title;
  for (const FormatChoice& choice : formats) {
    for (const FileRecord& file : book.files) {
      if (file.format != choice.format) continue;
      switch (file.protection) {
        case Protection::drm:
          return opening + "\" is protected by DRM.";
        case Protection::unknown:
          return opening + "\" has a file that cannot be read.";
        case Protection::none:
          return opening + "\" is missing its file on disk.";
      }
    }
  }
  return opening + std::string(none_tail);
}

std::string UniqueNames::claim(const std::string& base, std::string_view extension) {
  std::string candidate = base + "." + std::string(extension);
  for (int n = 2; !used_.insert(to_lower(candidate)).second; ++n)
    candidate = base + " (" + std::to_string(n) + ")." + std::string(extension);
  return candidate;
}

}  // namespace kesta
