// The file exchange: keeps the book files and covers of the library folder in step with
// the account's file store, where files are known by their SHA-256 alone. One call takes
// at most one step (a cover download, settling the first batch of upload candidates or
// uploading one file, or fetching one book's files) and says whether the pass should
// run again; the row exchange in between carries the upload marks a step wrote.
//
// Runs on the pass's blocking-pool thread; the Library is locked per database step and
// never while a file travels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/shell/app_state.h"
#include "core/base/result.h"

namespace kesta::app {

// What the file exchange carries from one call to the next within one pass.
struct FilePass {
  // Covers (by SHA-256), files (by SHA-256) and books ("book {id}") not tried again
  // this pass.
  std::set<std::string, std::less<>> skipped;
  std::uint64_t file = 0;                  // transfers started this pass
  std::uint64_t too_large = 0;             // local files over the upload limit, as last counted
  bool quota_full = false;                 // no more uploads this pass
  bool uploads_listed = false;             // the disk was looked at for this pass's uploads
  std::uint64_t damaged = 0;               // files that did not arrive whole and wait for the next pass
  std::uint64_t too_large_in_account = 0;  // account files over the download limit, left there
};

inline constexpr std::size_t kMissingBatch = 500;
inline constexpr std::string_view kStorageFullSentence =
    "Your 10 GB are full. The newest files stay on this device only.";
inline constexpr std::string_view kDamagedSentence = "The file was damaged on its way. Try again";
// An upload whose bytes on disk no longer hash to the SHA-256 the library recorded.
inline constexpr std::string_view kChangedFileSentence = "The file changed on this device after it was added.";

// The hashes the account lacks, from the reply of /v1/files/missing: {"missing": [...]}
// or [[...]].
Result<std::vector<std::string>, std::string> read_missing(std::uint16_t status, const std::string& text);

// PUT of one local file, hashed while it is sent: when its bytes do not hash to
// `sha256` the transfer is aborted and the answer is kChangedFileSentence.
Result<void, std::string> upload_file(std::string_view session, std::string_view sha256,
                                      const std::filesystem::path& path);

// One step; true when the pass should run again.
Result<bool, std::string> sync_book_files(FilePass& pass, const AppHandle& app, const LibraryHandle& library,
                                          std::string_view session);

}  // namespace kesta::app
