// The change log held in memory between the steps of sync. Reading every row of the log
// costs about as much as everything else an unchanged library asks of a pass, so the
// log is read once and then kept: each answer of the row exchange, each file step and
// the next pass use the held copy while the database still stands as sync's own last
// step left it, and change it in place as they write it back.
// Also remembers whether the library agreed with the log at that point (a scan would
// record nothing), so a pass over an unedited library skips its scan; and from there on
// it has the connection's own writes recorded (local_edits.h), so the held copy outlives
// a command's edit, and the scan after it looks at what the edit changed.
// Library lock held by every caller; one HeldLog per library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/transaction.h"
#include "core/store/library.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/local_edits.h"
#include "core/sync/sync_log.h"
#include "core/sync/upload_candidate.h"

namespace kesta::sync {

// How the database stood at one moment: the connection (its serial), the rows it wrote
// since it was opened, and SQLite's data version (which moves with every commit of
// another connection). While all three stay, nothing wrote to the database.
struct ScanMark {
  std::uint64_t connection = 0;
  std::int64_t changes = -1;
  std::int64_t data_version = -1;

  bool operator==(const ScanMark&) const = default;
};

CoreResult<ScanMark> current_mark(Library& library);

// Answers read from the database while it stands as marked, kept beside the held copy
// and forgotten with the mark, so the passes over an unedited library do not read them
// again. Files on disk are looked at anew each time; only the database's part is kept.
struct HeldAnswers {
  // The stored paths of the covers the scan stamps, in the order of the books.
  std::optional<std::vector<std::string>> stamped_covers;
  bool nothing_pending = false;
  std::optional<std::vector<std::int64_t>> books_to_download;
  std::optional<std::uint64_t> waiting_books;
  // (SHA-256, full path) of every local file and cover a live book entry names without
  // its upload mark, in log order.
  std::optional<std::vector<std::pair<std::string, std::string>>> unmarked_files;
  // (SHA-256, full path) of the account's covers that books here use.
  std::optional<std::vector<std::pair<std::string, std::string>>> account_covers;
  // The uuids of the live book entries that list each SHA-256, as a file or as the cover.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> books_by_file;
  // The file exchange's upload candidates with the sizes the disk gave at the first
  // upload step of the pass, less the files marked since. The one answer here that rests
  // on the disk: it is made again at every pass, where a missing file is looked for.
  std::optional<UploadCandidates> uploads;
};

class HeldLog {
 public:
  HeldLog() = default;
  // A held log for one call: it neither starts the record of edits nor forgets any, so
  // the library's own held log still finds there what its steps did not see.
  static HeldLog for_one_call() {
    HeldLog once;
    once.records_ = false;
    return once;
  }

  // The log as the database holds it: the held copy while the database stands as
  // marked or only this connection's recorded edits moved it (the log itself unwritten),
  // otherwise read again (and then the library no longer counts as agreeing).
  CoreResult<SyncLog*> get(Library& library);
  // True while the library agrees with the log: it did at the mark, and nothing wrote
  // to the database since but this connection, leaving no edit on record.
  CoreResult<bool> agrees(Library& library);
  // While the library agreed with the log at the mark and only this connection wrote
  // since, each write on record: the edits (empty when nothing was written). None when
  // the library must be scanned whole: no agreement, a commit of another connection, a
  // connection opened again, the log written outside sync's own steps.
  CoreResult<std::optional<LocalEdits>> own_edits(Library& library);
  // Called by a step that saved the held copy, at its end, inside its transaction
  // (where no other connection can commit): the mark moves past the step's own writes.
  // `agreed`: the step made the library agree with the log (a scan, an applied answer),
  // and the edits on record are forgotten; otherwise the agreement and the edits stay.
  // `answers_stand`: the step changed nothing the kept answers rest on (no book came or
  // went, no cover, file, upload mark, deletion or merge), so they are kept.
  CoreResult<void> settle(Library& library, bool agreed, bool answers_stand = false);
  // After a failed step: the held copy may hold changes the database rolled back.
  void drop();
  // Whether this connection's writes are on record (local_edits.h) since the last step
  // that made the library agree with the log.
  bool records_writes(const Library& library) const {
    return records_ && recording_ != 0 && recording_ == library.conn.serial();
  }
  // The answers kept for the mark; valid after get() within the same step.
  HeldAnswers& answers() { return answers_; }

  // The covers' file stamps read just before the last scan (cover_stamps).
  std::string covers;
  // The same stamps as they stood at the last look, so that a look reads only the cover
  // files changed since; it rests on the disk alone and outlives the held copy.
  CoverLook cover_look;
  // The merge links of the held copy were checked whole since it was read.
  bool links_checked = false;

 private:
  // Starts the record of edits on this connection, or forgets what the step saw.
  CoreResult<void> forget_seen_edits(Library& library, bool agreed);
  // Whether the held copy still stands for the log although the mark moved.
  CoreResult<std::optional<LocalEdits>> edits_since_mark(Library& library, const ScanMark& now);

  std::optional<SyncLog> log_;
  ScanMark mark_;
  // The connection whose writes are on record; 0 while none is.
  std::uint64_t recording_ = 0;
  bool records_ = true;
  bool agreed_ = false;
  HeldAnswers answers_;
};

// Runs one step over the held log in one transaction; `work` settles the held log at
// its end. A failed step drops the held copy, and so does a step run inside a
// transaction of the caller's, which may still be rolled back after it.
template <class F>
auto held_step(Library& library, HeldLog& held, F&& work) -> decltype(work()) {
  const bool inside_another = !library.conn.autocommit();
  auto result = db::in_transaction(library.conn, std::forward<F>(work));
  if (!result.ok() || inside_another) held.drop();
  return result;
}

}  // namespace kesta::sync
