// The library's small store of scaled covers, beside its covers folder: one file per
// cover content and width, named by the cover's SHA-256 and the width
// ("{sha256}-{width}.thumb"), so that a cover whose bytes change is looked up under a
// new name and an old scaled copy is never shown for it. Each file carries a header
// that names what it was made from and the SHA-256 of the image it holds; a file that
// does not match its name, or whose image does not match that hash, counts as missing
// and is made again. The files are written through a temporary file and a rename, both
// in the folder as opened once per call: a symbolic link in place of the folder or of a
// file is never followed (reading finds nothing, keeping fails), so no copy is read or
// written outside the library through one put there while the program runs.
// Beside the copies, a cover no picture could be made of is remembered by a small marker
// of its own ("{sha256}.unshowable") with the reason its maker gave, so that a later start
// answers it at once, and truly, without trying again; a changed cover has another
// SHA-256 and is tried again.
// Any thread: writers of the same name race harmlessly, as each writes the same image.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

struct Thumbnail {
  std::string bytes;
  std::string mime;  // "image/jpeg" or "image/png"
};

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // Where the copy of the cover with this SHA-256 (64 lower-case hex digits) at this
  // width is kept.
  std::filesystem::path path_of(std::string_view source_sha256, int width) const;

  // The kept copy, when there is one and it is whole and made from that cover at that
  // width; nothing otherwise (missing, unreadable, damaged or made from another).
  std::optional<Thumbnail> find(std::string_view source_sha256, int width) const;

  // Keeps a copy, replacing whatever was kept under its name; the folder is made when
  // missing. Not flushed to the disk: a copy lost to a power failure is made again.
  CoreResult<void> keep(std::string_view source_sha256, int width, const Thumbnail& thumbnail) const;

  // What is remembered of a cover no picture can be made of: the reason its maker gave, a
  // word of the maker's own ("blank"), or empty in a marker that names none (as an older
  // Kesta wrote them).
  struct Unshowable {
    std::string reason;
  };
  // Whether the cover with this SHA-256 is remembered as one no picture can be made of by
  // the drawing child of this `maker` (a new maker tries again), and why.
  std::optional<Unshowable> unshowable(std::string_view source_sha256, std::string_view maker) const;

  // Remembers it so, with `reason` (one line); like keep(), not flushed.
  CoreResult<void> remember_unshowable(std::string_view source_sha256, std::string_view maker,
                                       std::string_view reason) const;

  // Removes the copies (and unshowable markers) no cover needs any more: the regular files of this folder's own
  // naming whose cover's SHA-256 `named` does not accept and that were last written
  // before `made_before` (so a copy kept meanwhile, for a cover newer than what the
  // caller read as named, stays). Links and every other name stay; a folder that is
  // missing, a link or unreadable is passed over. The number of files removed.
  std::size_t remove_unnamed(const std::function<bool(std::string_view source_sha256)>& named,
                             std::chrono::system_clock::time_point made_before) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace kesta
