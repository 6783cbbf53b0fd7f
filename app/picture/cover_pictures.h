// The pictures of covers as the program keeps and remembers them: a picture of a cover at a
// size is the copy kept beside the library's covers when there is one, else one made now by
// the drawing child (picture_maker.h) and kept. A cover no picture can be made of by its own
// fault is remembered, with its reason, for the rest of the run and beside the kept copies,
// so a bomb costs its child once, not at every view. A failure a mended program or a quieter machine may
// pass is never remembered across runs: a child that could not start is tried again at the
// next view; a cover a busy machine could not draw in time is tried again once a pause has
// passed (30 seconds, doubled at each repeat up to ten minutes), so a bomb on a machine
// that stays busy costs its child a few times an hour, not at every view. One picture of a
// cover at a size is made at a time: a second asker waits for the first one's kept copy or
// its failure rather than starting a child of its own.
// Thread-safe: picture() may be called from any thread at once; it blocks while the child
// works, so never on the window's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  // "{sha256}-{size}" of the covers no picture could be made of in this run, and why.
  std::map<std::string, PictureFailure> unshowable_;
  // The same of the covers a busy machine could not draw: when to try again, and the
  // pause after the next failure.
  struct Pause {
    std::chrono::steady_clock::time_point until;
    std::chrono::seconds next;
  };
  std::map<std::string, Pause> busy_;
  // The pictures being made now, by the same key: one maker at a time for each.
  std::map<std::string, std::weak_ptr<std::mutex>> making_;
};

}  // namespace kesta::picture
