// Which local files the account should be given, and the marks that say it holds them:
// "u:" followed by a SHA-256 is true in every live book entry that names the file once
// the account has it. The marks travel with the books' other fields, make the file
// ready for download on other devices and keep every device from offering it again.
// Also which books and covers this device should fetch from the account.
// Library lock held by the caller; nothing here touches the network. Each step takes
// the change log from a HeldLog; without one it reads the log for itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"
#include "core/sync/held_log.h"

namespace kesta::sync {

// The largest file the account takes (95 MiB).
inline constexpr std::uint64_t kUploadLimit = 99'614'720;

// Every local book file and cover named by a live book entry without its "u:" mark;
// files missing on disk are left out silently. Only reads.
CoreResult<UploadCandidates> upload_candidates(Library& library);
CoreResult<UploadCandidates> upload_candidates(Library& library, HeldLog& held);

struct UploadBatch {
  // The first candidates not skipped, smallest first, at most as many as asked.
  std::vector<UploadCandidate> first;
  // All candidates not skipped, these included.
  std::uint64_t waiting = 0;
  std::uint64_t too_large = 0;
};

// The file exchange's view of the candidates: the list is made once a pass (at the
// first call of a pass, `new_pass`, the disk is looked at again) and then only loses the
// files marked since, so each upload does not look at every local file again.
CoreResult<UploadBatch> upload_batch(Library& library, HeldLog& held, const std::set<std::string, std::less<>>& skipped,
                                     std::size_t most, bool new_pass);

// Sets "u:<sha>" true, stamped `time`, in every live book entry that names one of the
// files (as a file field or as its cover). One transaction of its own.
CoreResult<void> mark_uploaded(Library& library, const std::vector<std::string>& sha256s, std::int64_t time);
CoreResult<void> mark_uploaded(Library& library, const std::vector<std::string>& sha256s, std::int64_t time,
                               HeldLog& held);

// The books with no local file and at least one ready file in the account, in id order.
CoreResult<std::vector<std::int64_t>> books_to_download(Library& library);
CoreResult<std::vector<std::int64_t>> books_to_download(Library& library, HeldLog& held);

struct CoverCandidate {
  std::string sha256;
  std::filesystem::path path;  // where the cover belongs in the library folder
};

// Covers that a live book uses, that the account holds and that are missing on disk,
// each SHA-256 once, in byte order of the SHA-256. None without a library folder.
CoreResult<std::vector<CoverCandidate>> cover_candidates(Library& library);
CoreResult<std::vector<CoverCandidate>> cover_candidates(Library& library, HeldLog& held);

// True when `cover_path` (relative, as books.cover_path holds it) is the cover the book
// `uuid` takes from the account: its file may still be on its way, and the path must
// stay until the download brings it.
CoreResult<bool> cover_download_pending(Library& library, std::string_view uuid, std::string_view cover_path);

}  // namespace kesta::sync
