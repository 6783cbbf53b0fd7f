#include "app/picture/cover_pictures.h"

namespace kesta::picture {

namespace fs = std::filesystem;

namespace {

// The kept copy of these bytes at `size`, or one made now and kept (when there is a folder
// to keep it in); or why none can be made. A cover no picture can be made of by its own
// fault is remembered beside the copies, so the next start answers it without a child.
Result<Thumbnail, PictureFailure> kept_or_made(const std::string& bytes, const std::string& digest, int size, Fit fit,
                                               const std::optional<fs::path>& folder) {
  std::optional<ThumbnailCache> cache;
  if (folder) cache.emplace(*folder);
  if (cache) {
    if (std::optional<Thumbnail> kept = cache->find(digest, size)) return std::move(*kept);
    if (cache->unshowable(digest, kPictureMaker)) return fail(PictureFailure::out_of_bounds);
  }
  Result<Picture, PictureFailure> made = make_picture(bytes, size, fit);
  if (!made) {
    if (cache && is_the_covers_own(made.error())) (void)cache->remember_unshowable(digest, kPictureMaker);
    return fail(made.error());
  }
  Thumbnail picture{std::move(made->bytes), std::move(made->mime)};
  // A copy that cannot be kept (a full disk, a read-only library) is still served.
  if (cache) (void)cache->keep(digest, size, picture);
  return picture;
}

}  // namespace

Result<Thumbnail, PictureFailure> CoverPictures::picture(const std::string& bytes, const std::string& digest, int size,
                                                         Fit fit, const std::optional<fs::path>& kept, bool* tried) {
  if (tried != nullptr) *tried = false;
  std::string key = digest + "-" + std::to_string(size);
  std::shared_ptr<std::mutex> making;
  {
    std::lock_guard lock(mutex_);
    if (unshowable_.contains(key)) return fail(PictureFailure::out_of_bounds);
    std::weak_ptr<std::mutex>& slot = making_[key];
    making = slot.lock();
    if (!making) {
      making = std::make_shared<std::mutex>();
      slot = making;
    }
  }
  Result<Thumbnail, PictureFailure> picture = [&]() -> Result<Thumbnail, PictureFailure> {
    std::lock_guard one_at_a_time(*making);
    {
      std::lock_guard lock(mutex_);
      if (unshowable_.contains(key)) return fail(PictureFailure::out_of_bounds);
    }
    if (tried != nullptr) *tried = true;
    Result<Thumbnail, PictureFailure> made = kept_or_made(bytes, digest, size, fit, kept);
    // Known for the rest of the run (and across runs, beside the copies, when it is the
    // cover's own fault); a cover a busy machine could not draw in time is tried again at
    // the next start, and one whose child could not start at the next view.
    if (!made && made.error() != PictureFailure::unavailable) {
      std::lock_guard lock(mutex_);
      unshowable_.insert(key);
    }
    return made;
  }();
  {
    std::lock_guard lock(mutex_);
    if (making.use_count() == 1) making_.erase(key);
  }
  return picture;
}

}  // namespace kesta::picture
