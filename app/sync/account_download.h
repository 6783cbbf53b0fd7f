// Bringing a book's files home from the account: each ready file of the book's
// `elsewhere` list is downloaded by its SHA-256 into the library's `downloads` folder,
// proved against that hash, moved into `books` under its content address and recorded
// in `files`. Used by the command download_book and by the sync pass's file exchange.
//
// Runs on a blocking-pool thread. fetch_missing_file locks the Library only for its
// database steps and each file's check-and-store, never while a file travels;
// download_file and store_verified_download take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell/app_state.h"
#include "core/base/core_error.h"
#include "core/base/result.h"

namespace kesta::app {

// The most a downloaded file may hold: one byte more than the largest upload (95 MiB).
inline constexpr std::uint64_t kDownloadLimit = 99'614'721;

inline constexpr std::string_view kFileMissingSentence =
    "This file is not in your Kesta Account yet. Open Kesta on the device that has it.";

// A download whose body went past kDownloadLimit: the transfer is broken off, nothing is
// kept, and the file stays in the account. The sentence names the largest upload.
static_assert(kDownloadLimit == 95 * 1024 * 1024 + 1, "the sentence below names the limit");
inline constexpr std::string_view kTooLargeDownloadSentence =
    "This file in your Kesta Account is larger than 95 MB and stays there.";

// A file from the account that could not be made or written here for a reason other
// than a full, read-only or forbidden place (those have place_sentence's sentences).
inline constexpr std::string_view kUnsavedDownloadSentence =
    "A file from your Kesta Account could not be saved on this computer.";

// The library's downloads folder, made when missing; a library without a folder has none.
CoreResult<std::filesystem::path> downloads_folder(const Library& library);

// Fetches the account's file with that hash into `destination`. On failure no file is
// left there; a logged-out refusal forgets the stored session.
Result<void, std::string> download_file(std::string_view session, std::string_view sha256,
                                        const std::filesystem::path& destination);

// A file in the downloads folder that a transfer of this process is writing. Held from
// before the file is made until it is moved into the library or removed; while it is
// held, remove_unused_downloads leaves a file of that name alone. Any thread.
class DownloadInUse {
 public:
  explicit DownloadInUse(std::filesystem::path path);
  ~DownloadInUse();
  DownloadInUse(const DownloadInUse&) = delete;
  DownloadInUse& operator=(const DownloadInUse&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes every file in the downloads folder that no transfer holds (DownloadInUse):
// what a transfer that failed or was cut off left there. A sync pass does it as it
// starts; the library's opening empties the folder.
void remove_unused_downloads(const std::filesystem::path& folder);

// Checks the file's SHA-256 and puts its bytes on the disk, before it takes the name a
// row gives it; a mismatch deletes it ("The file was damaged on its way. Try again").
CoreResult<void> store_verified_download(const std::filesystem::path& path, std::string_view sha256);

// Downloads, checks and records every ready account file of the book, in the order of
// its `elsewhere` list. Files stored before a failure stay stored.
Result<void, std::string> fetch_missing_file(const LibraryHandle& library, std::string_view session,
                                             std::int64_t book_id);

}  // namespace kesta::app
