// Putting the library's cover image into an EPUB copy. Works on the copy's PackageModel
// and the source archive (open for reading): chooses the archive entry that will hold
// the image and records the package changes that needs. The EPUB's own cover entry is
// reused whenever it is an image, so every page that shows it keeps working; only an
// EPUB without a usable cover image gets a new entry, declared in its manifest. Writes
// nothing itself; a failure leaves the model as it was.
// Pure over its arguments apart from reading the image file; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/epub/package_model.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

// The archive entry that must receive the image, and the image.
struct EpubCover {
  std::string entry;
  std::string bytes;
};

// An EpubCover; nothing when the EPUB's cover already holds exactly these bytes; or an
// error: Io (the image unreadable), what find_epub_cover answers, Zip/Io (the current
// cover entry unreadable), Invalid "EPUB covers must be JPEG, PNG or GIF", Invalid
// "the EPUB's own cover is a drawing", Invalid "the EPUB has no list of files".
CoreResult<std::optional<EpubCover>> replace_epub_cover(PackageModel& model, const zip::ZipReader& archive,
                                                        std::string_view package_path,
                                                        const std::filesystem::path& cover_path);

}  // namespace kesta::epub
