#include "app/picture/cover_pictures.h"

#include <algorithm>

namespace kesta::picture {

namespace fs = std::filesystem;

namespace {

// The kept copy of these bytes at `size`, or one made now and kept (when there is a folder
// to keep it in); or why none can be made. A cover no picture can be made of by its own
// fault is remembered beside the copies, so the next start answers it without a child.
Result<Thumbnail, PictureFailure> kept_or_made(const std::string& bytes, const std::string& digest, int size, Fit fit,
                                               const std::optional<fs::path>& folder, const StillWanted& still_wanted) {
  std::optional<ThumbnailCache> cache;
  if (folder) cache.emplace(*folder);
  if (cache) {
    if (std::optional<Thumbnail> kept = cache->find(digest, size)) return std::move(*kept);
    if (cache->unshowable(digest, kPictureMaker)) return fail(PictureFailure::out_of_bounds);
  }
  Result<Picture, PictureFailure> made = make_picture(bytes, size, fit, still_wanted);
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

constexpr std::chrono::seconds kFirstPause{30};
constexpr std::chrono::seconds kLongestPause{600};

Result<Thumbnail, PictureFailure> CoverPictures::picture(const std::string& bytes, const std::string& digest, int size,
                                                         Fit fit, const std::optional<fs::path>& kept, bool* tried,
                                                         const StillWanted& still_wanted) {
  if (tried != nullptr) *tried = false;
  std::string key = digest + "-" + std::to_string(size);
  std::shared_ptr<std::mutex> making;
  auto paused = [&] {
    auto found = busy_.find(key);
    return found != busy_.end() && std::chrono::steady_clock::now() < found->second.until;
  };
  {
    std::lock_guard lock(mutex_);
    if (unshowable_.contains(key)) return fail(PictureFailure::out_of_bounds);
    if (paused()) return fail(PictureFailure::busy);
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
      if (paused()) return fail(PictureFailure::busy);
    }
    if (tried != nullptr) *tried = true;
    Result<Thumbnail, PictureFailure> made = kept_or_made(bytes, digest, size, fit, kept, still_wanted);
    std::lock_guard lock(mutex_);
    if (made) {
      busy_.erase(key);
    } else if (is_the_covers_own(made.error())) {
      unshowable_.insert(key);  // and beside the copies, by kept_or_made
    } else if (made.error() == PictureFailure::busy) {
      auto [found, first] = busy_.try_emplace(key, Pause{{}, kFirstPause});
      found->second.until = std::chrono::steady_clock::now() + found->second.next;
      found->second.next = std::min(found->second.next * 2, kLongestPause);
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
