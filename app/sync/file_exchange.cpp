/*
 * Moves covers and book files between the library folder and the account, one step per call of
 * sync_book_files, which answers true when it should be called again. Covers are settled first,
 * then uploads, then book downloads; a later stage is reached only when the earlier ones have
 * nothing to offer or uploads are closed for the pass. FilePass carries skipped keys, counters and
 * flags from call to call, so a file that failed does not block those behind it. Database work
 * goes through library_step, which holds the library lock for that step alone, and transfers run
 * between such steps.
 */
#include "app/sync/file_exchange.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "app/account/server_client.h"
#include "app/sync/account_download.h"
#include "app/sync/row_exchange.h"
#include "app/sync/sync_state.h"
#include "core/crypto/sha256.h"
#include "core/export/file_names.h"
#include "core/files/image_kind.h"
#include "core/files/regular_file.h"
#include "core/sync/book_rows.h"
#include "core/sync/file_marks.h"
#include "core/text/ascii.h"

namespace kesta::app {

namespace {

// A file that could not be moved whole: skipped for this pass and counted for the note.
bool damaged(std::string_view sentence) { return sentence == kDamagedSentence || sentence == kChangedFileSentence; }

// One file that will not come, for now or for good: it is skipped for the rest of the pass
// under `key`, so the files after it still move. False for every other failure.
bool skip_file(FilePass& pass, const std::string& key, std::string_view sentence) {
  // A file missing from the account is skipped without being counted. Any other sentence returns
  // before the insert, so the key stays eligible and the caller reports the failure.
  if (damaged(sentence))
    ++pass.damaged;
  else if (sentence == kTooLargeDownloadSentence)
    ++pass.too_large_in_account;
  else if (sentence != kFileMissingSentence)
    return false;
  pass.skipped.insert(key);
  return true;
}

// Publishes the current status again, with the flag true that the progress updates below pass as
// false: the status is the same, the library's content is not.
void publish_changed(const AppHandle& app) {
  std::shared_ptr<Sync> sync = app.sync();
  set_sync_status(app, sync_status_snapshot(*sync), true);
}

// A book's files came from the account: only its record changed, so the page reads that
// book alone (everything when its uuid cannot be read).
void publish_fetched_book(const AppHandle& app, const LibraryHandle& library, std::int64_t id) {
  auto uuid = library_step(library, [&](Library& lib) { return sync::book_uuid_by_id(lib.conn, id); });
  // The files are stored by now, so a failed lookup widens the refresh instead of failing the
  // step.
  if (!uuid.ok() || !*uuid) return publish_changed(app);
  sync::ChangedBooks books;
  books.uuids.push_back(std::move(**uuid));
  publish_changed_books(app, books);
}

// True means the cover is settled, stored or skipped; an error is left for failures that skip_file
// does not recognise.
Result<bool, std::string> cover_step(FilePass& pass, const AppHandle& app, const LibraryHandle& library,
                                     std::string_view session, const sync::CoverCandidate& cover,
                                     const std::filesystem::path& downloads) {
  const DownloadInUse download(downloads / cover.sha256);
  const std::filesystem::path& temporary = download.path();
  auto fetched = download_file(session, cover.sha256, temporary);
  // Another device's cover is kept only when it is an image of the kind its name says,
  // within the size of any real cover; anything else stays in the account, unfetched.
  if (fetched.ok() && !check_cover_file(temporary, short_extension(cover.path.string())).ok()) {
    // A leftover that cannot be removed does not change the outcome. The hash is skipped without
    // raising either counter, and the next call moves on to another cover.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    pass.skipped.insert(cover.sha256);
    return true;
  }
  // Starts as the download's own outcome, so a failed fetch bypasses the store and still reaches
  // the shared cleanup and error handling below.
  Result<void, std::string> stored = fetched;
  if (fetched.ok()) {
    stored = library_step(library, [&](Library&) -> CoreResult<void> {
      // The rename comes last, so the final path receives only a file that store_verified_download
      // accepted.
      TRY(store_verified_download(temporary, cover.sha256));
      std::error_code error;
      std::filesystem::create_directories(cover.path.parent_path(), error);
      if (!error) std::filesystem::rename(temporary, cover.path, error);
      if (error) return fail(CoreError::io(error.message()));
      return {};
    });
  }
  // After a successful rename there is nothing left to remove, which is no error; after a failure
  // this clears what the download left.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (stored.ok()) {
    publish_changed(app);
    return true;
  }
  if (skip_file(pass, cover.sha256, stored.error())) return true;
  return fail(std::move(stored).error());
}

}  // namespace

Result<std::vector<std::string>, std::string> read_missing(std::uint16_t status, const std::string& text) {
  if (status != 200) return fail(refusal_sentence(TextReply{status, text}));
  auto value = read_json(text);
  if (!value.ok()) return fail(nonsense_sentence(value.error().text));
  // Points into `value`, so both accepted shapes share the checks below. {"missing":["a","b"]} and
  // [["a","b"]] both give a and b; ["a"] passes the size check but is refused further down,
  // because its one element is a text and not a list.
  const Json* list = nullptr;
  if (value->is_object()) {
    auto found = value->find("missing");
    if (found == value->end()) return fail(nonsense_sentence("missing field `missing`"));
    list = &*found;
  } else if (value->is_array() && value->size() == 1) {
    list = &(*value)[0];
  } else {
    return fail(nonsense_sentence("the answer is neither an object nor a list of one list"));
  }
  if (!list->is_array()) return fail(nonsense_sentence("`missing` is not a list"));
  std::vector<std::string> missing;
  // One bad entry refuses the whole reply. If it were dropped instead, its file would look like
  // one the account holds and be marked as uploaded.
  for (const Json& sha : *list) {
    if (!sha.is_string()) return fail(nonsense_sentence("`missing` holds something other than a text"));
    missing.push_back(sha.get<std::string>());
  }
  return missing;
}

Result<void, std::string> upload_file(std::string_view session, std::string_view sha256,
                                      const std::filesystem::path& path) {
  // A book's file is opened as any file of the library is: something else planted in its
  // place (a FIFO) is refused at once, and nothing is read past the size measured here.
  // Such a file is one that changed behind the library's back: skipped, and the files
  // after it still go.
  auto opened = open_regular_file(path);
  if (!opened.ok()) {
    // Only this case gets the sentence that damaged() recognises; other open errors keep their own
    // text and end the step as failures.
    if (opened.error() == not_regular_file(path)) return fail(std::string(kChangedFileSentence));
    return fail(opened.error().text);
  }
  RegularFile file = std::move(opened).value();
  const std::uint64_t size = file.size;

  // Shared with the source callback by reference, so it must outlive the send; afterwards it tells
  // whether the callback gave up.
  struct Sending {
    Sha256 hash;
    std::uint64_t sent = 0;
    bool changed = false;
  } sending;
  HttpRequest request{"PUT",
                      "/v1/files/" + std::string(sha256),
                      {{"X-Kesta-Session", std::string(session)}, {"Content-Type", "application/octet-stream"}},
                      std::nullopt,
                      kFileTimeout};
  request.source = HttpRequest::Source{size, [&](char* into, std::size_t most) -> std::optional<std::size_t> {
                                         // With a size of 10 and `most` at 4, successive calls
                                         // want 4, 4 and 2 bytes. The minimum is taken in 64 bits
                                         // before narrowing, so the result always fits.
                                         std::uint64_t left = size - sending.sent;
                                         std::size_t want =
                                             static_cast<std::size_t>(std::min<std::uint64_t>(left, most));
                                         std::size_t got = 0;
                                         while (got < want) {
                                           // A read may give fewer bytes than asked, so the loop
                                           // goes on until the chunk is full; an error or an early
                                           // end leaves `got` short.
                                           auto read = read_measured(file, std::span<char>(into + got, want - got));
                                           if (!read.ok() || *read == 0) break;
                                           got += *read;
                                         }
                                         if (got < want) {  // the file got shorter, or could not be read
                                           sending.changed = true;
                                           return std::nullopt;
                                         }
                                         sending.hash.update(std::string_view(into, got));
                                         // Must follow the hash update and precede the check:
                                         // reaching `size` marks the last chunk, and the
                                         // short-circuit keeps finish_hex from running on a
                                         // partial hash.
                                         sending.sent += got;
                                         // The last bytes go out only when the whole file proves to be the recorded one.
                                         if (sending.sent == size && sending.hash.finish_hex() != sha256) {
                                           sending.changed = true;
                                           return std::nullopt;
                                         }
                                         return got;
                                       }};
  auto reply = send_for_text(request);
  // Looked at before the reply, because an aborted transfer may also come back as a connection
  // error, which would end the step instead of skipping this file.
  if (sending.changed) return fail(std::string(kChangedFileSentence));
  if (!reply.ok()) return fail(unreachable_message(reply.error()));
  auto decoded = logged_out_rule(decode_reply(*reply));
  if (!decoded.ok()) return fail(std::move(decoded).error());
  return {};
}

Result<bool, std::string> sync_book_files(FilePass& pass, const AppHandle& app, const LibraryHandle& library,
                                          std::string_view session) {
  std::shared_ptr<Sync> sync = app.sync();
  // Read before any transfer, so an upload is marked with the time this call began, not the time
  // it finished.
  std::int64_t stamp = server_now(*sync);

  sync::HeldLog& held = sync->held_log;
  std::vector<sync::CoverCandidate> covers =
      TRY(library_step(library, [&](Library& lib) { return sync::cover_candidates(lib, held); }));
  // cover_candidates is not told what was skipped. Without this filter a failed cover could stay
  // at the front and be fetched on every call.
  std::erase_if(covers, [&](const sync::CoverCandidate& cover) { return pass.skipped.contains(cover.sha256); });
  std::filesystem::path downloads = TRY(library_step(library, [](Library& lib) { return downloads_folder(lib); }));
  if (!covers.empty()) return cover_step(pass, app, library, session, covers.front(), downloads);

  if (!pass.quota_full) {
    const bool new_pass = !pass.uploads_listed;
    sync::UploadBatch found = TRY(library_step(
        library, [&](Library& lib) { return sync::upload_batch(lib, held, pass.skipped, kMissingBatch, new_pass); }));
    // Set only after the listing succeeded, so `new_pass` is still true on the next call if it
    // failed.
    pass.uploads_listed = true;
    pass.too_large = found.too_large;
    if (!found.first.empty()) {
      std::vector<std::string> batch;
      for (const sync::UploadCandidate& candidate : found.first) batch.push_back(candidate.sha256);
      Json body = Json::object();
      body["files"] = batch;
      HttpRequest request{"POST",
                          "/v1/files/missing",
                          {{"Content-Type", "application/json"}, {"X-Kesta-Session", std::string(session)}},
                          write_json(body)};
      auto reply = send_for_text(request);
      if (!reply.ok()) return fail(unreachable_message(reply.error()));
      const std::vector<std::string> missing = TRY(logged_out_rule(read_missing(reply->status, reply->text)));
      const std::unordered_set<std::string_view> not_held(missing.begin(), missing.end());
      std::vector<std::string> present;
      // What the server does not list as missing it already holds. For a batch of a, b and c with
      // b missing, a and c are marked without a transfer and the call ends; b is left for a later
      // call.
      for (const std::string& sha : batch)
        if (!not_held.contains(sha)) present.push_back(sha);
      if (!present.empty()) {
        TRY(library_step(library, [&](Library& lib) { return sync::mark_uploaded(lib, present, stamp, held); }));
        return true;
      }
      // Reached only when the account lacks every file of the batch, so the first one certainly
      // needs sending.
      const sync::UploadCandidate& first = found.first.front();
      // The increment yields the old value: with 2 transfers started and 5 files waiting, the
      // status shows 3 of 7 and the counter becomes 3.
      std::uint64_t n = pass.file++;
      set_sync_status(app, SyncStatus::working(n + 1, n + found.waiting), false);
      auto sent = upload_file(session, first.sha256, first.path);
      if (sent.ok()) {
        TRY(library_step(library, [&](Library& lib) { return sync::mark_uploaded(lib, {first.sha256}, stamp, held); }));
        return true;
      }
      // Full storage does not fail the pass. The flag closes the upload stage, and the next call
      // can go on to downloads.
      if (sent.error() == kStorageFullSentence) {
        pass.quota_full = true;
        return true;
      }
      // damaged() narrows what skip_file would take: its other sentences concern files in the
      // account, so an upload failing with one is reported instead.
      if (damaged(sent.error()) && skip_file(pass, first.sha256, sent.error())) return true;
      return fail(std::move(sent).error());
    }
  }

  bool keep = TRY(library_step(library, [](Library& lib) { return sync::read_keep(lib); }));
  // This setting gates book downloads alone; covers and uploads were handled above whatever its
  // value.
  if (!keep) return false;
  std::vector<std::int64_t> ids =
      TRY(library_step(library, [&](Library& lib) { return sync::books_to_download(lib, held); }));
  // The prefix keeps row ids apart from the hashes in the same set: book 7 is stored as "book 7".
  std::erase_if(ids, [&](std::int64_t id) { return pass.skipped.contains("book " + std::to_string(id)); });
  if (ids.empty()) return false;
  std::uint64_t n = pass.file++;
  set_sync_status(app, SyncStatus::working(n + 1, n + ids.size()), false);
  auto fetched = fetch_missing_file(library, session, ids.front());
  if (fetched.ok()) {
    publish_fetched_book(app, library, ids.front());
    return true;
  }
  if (skip_file(pass, "book " + std::to_string(ids.front()), fetched.error())) return true;
  return fail(std::move(fetched).error());
}

}  // namespace kesta::app
