#include "app/picture/cover_pictures.h"

#include <algorithm>

namespace kesta::picture {

namespace fs = std::filesystem;

namespace {

// The kept copy of these bytes at `size`, or one made now and kept (when there is a folder
// to keep it in); or why none can be made. A cover no picture can be made of by its own
// fault is remembered beside the copies with its reason, so the next start answers it
// without a child and says truly why.
Result<Thumbnail, PictureFailure> kept_or_made(const std::string& bytes, const std::string& digest, int size, Fit fit,
                                               const std::optional<fs::path>& folder) {
  std::optional<ThumbnailCache> cache;
  if (folder) cache.emplace(*folder);
  if (cache) {
    if (std::optional<Thumbnail> kept = cache->find(digest, size)) return std::move(*kept);
    if (std::optional<ThumbnailCache::Unshowable> marked = cache->unshowable(digest, kPictureMaker))
      return fail(failure_remembered_as(marked->reason).value_or(PictureFailure::remembered));
  }
  Result<Picture, PictureFailure> made = make_picture(bytes, size, fit);
  if (!made) {
    if (cache && is_the_covers_own(made.error()))
      (void)cache->remember_unshowable(digest, kPictureMaker, remembered_word(made.error()));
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
                                                         Fit fit, const std::optional<fs::path>& kept, bool* tried) {
  if (tried != nullptr) *tried = false;
  std::string key = digest + "-" + std::to_string(size);
  std::shared_ptr<std::mutex> making;
  auto paused = [&] {
    auto found = busy_.find(key);
    return found != busy_.end() && std::chrono::steady_clock::now() < found->second.until;
  };
  {
    std::lock_guard lock(mutex_);
    if (auto known = unshowable_.find(key); known != unshowable_.end()) return fail(known->second);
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
      if (auto known = unshowable_.find(key); known != unshowable_.end()) return fail(known->second);
      if (paused()) return fail(PictureFailure::busy);
    }
    if (tried != nullptr) *tried = true;
    Result<Thumbnail, PictureFailure> made = kept_or_made(bytes, digest, size, fit, kept);
    std::lock_guard lock(mutex_);
    if (made) {
      busy_.erase(key);
    } else if (is_the_covers_own(made.error())) {
      unshowable_.insert_or_assign(key, made.error());  // and beside the copies, by kept_or_made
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
