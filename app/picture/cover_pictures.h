// The pictures of covers as the program keeps and remembers them: a picture of a cover at a
// size is the copy kept beside the library's covers when there is one, else one made now by
// the drawing child (picture_maker.h) and kept. A cover no picture can be made of is
// remembered for the rest of the run, and beside the kept copies when it is the cover's
// own fault, so a bomb costs its child once, not at every view; a failure a mended program
// or machine may pass (a child that could not start, a busy machine) is not remembered
// across runs. One picture of a cover at a size is made at a time: a second asker waits for
// the first one's kept copy or its failure rather than starting a child of its own.
// Thread-safe: picture() may be called from any thread at once; it blocks while the child
// works, so never on the window's thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/picture/picture_maker.h"
#include "core/base/result.h"
#include "core/files/thumbnail_cache.h"

namespace kesta::picture {

class CoverPictures {
 public:
  // The picture of the cover in `bytes` (whose SHA-256 is `digest`) at `size`, as `fit`
  // says; copies are kept in `kept` when given. `tried` tells whether this call itself
  // went as far as the kept copies or the child (a failure remembered earlier in the run
  // answers at once).
  Result<Thumbnail, PictureFailure> picture(const std::string& bytes, const std::string& digest, int size, Fit fit,
                                            const std::optional<std::filesystem::path>& kept, bool* tried = nullptr);

 private:
  std::mutex mutex_;
  // "{sha256}-{size}" of the covers no picture could be made of in this run.
  std::set<std::string> unshowable_;
  // The pictures being made now, by the same key: one maker at a time for each.
  std::map<std::string, std::weak_ptr<std::mutex>> making_;
};

}  // namespace kesta::picture
