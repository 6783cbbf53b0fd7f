#include "app/sync/account_download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/files/inner_folder.h"
#include "core/files/place_errors.h"
#include "core/files/replace_file.h"
#include "core/store/book_record.h"
#include "core/store/books_reader.h"
#include "core/store/unfinished_restore.h"
#include "core/sync/account_files.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace kesta::app {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

CoreResult<std::filesystem::path> downloads_folder(const Library& library) {
  if (!library.folder) return fail(CoreError::invalid("this library has no folder for files"));
  TRY(make_inner_folder(*library.folder, "downloads"));
  return *library.folder / "downloads";
}

Result<void, std::string> download_file(std::string_view session, std::string_view sha256,
                                        const std::filesystem::path& destination) {
  // The hash names a URL and a file here: nothing but a SHA-256 may get that far.
  if (sha256.size() != 64 || !is_lower_hex(sha256))
    return fail(nonsense_sentence("a file's SHA-256 is not 64 lower-case hex digits"));
  File file;
  std::optional<std::string> open_failure;  // creating the file failed: its sentence
  bool too_large = false;                   // the body went past kDownloadLimit
  std::uint64_t written = 0;
  std::string refusal;  // the body of a reply other than 200, as text
  bool refusal_too_long = false;

  // A failure to keep the file here is no fault of the server: a full disk or a folder
  // that may not be written is told as such, any other as a file that could not be
  // saved. The system's text goes to standard error only: in the desktop's language,
  // or English, it would reach the page untranslatable.
  std::optional<std::string> kept_locally;
  const auto local_failure = [&](int number) {
    std::fprintf(stderr, "download into %s failed: %s\n", destination.c_str(), os_error_text(number).c_str());
    std::optional<CoreError> sentence = place_sentence(io_error_from_errno(number), destination.parent_path());
    return sentence ? sentence->text : std::string(kUnsavedDownloadSentence);
  };
  auto open = [&]() -> bool {
    if (file) return true;
    file.reset(std::fopen(destination.c_str(), "wb"));
    if (!file) open_failure = local_failure(errno);
    return file != nullptr;
  };
  BodySink sink = [&](std::uint16_t status, std::string_view piece) {
    if (status != 200) {
      if (refusal.size() + piece.size() > kReplyTextLimit) {
        refusal_too_long = true;
        return false;
      }
      refusal.append(piece);
      return true;
    }
    if (!open()) return false;
    if (written + piece.size() > kDownloadLimit) {
      too_large = true;
      return false;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      kept_locally = local_failure(errno);
      return false;
    }
    written += piece.size();
    return true;
  };

  HttpRequest request{"GET",
                      "/v1/files/" + std::string(sha256),
                      {{"X-Kesta-Session", std::string(session)}},
                      std::nullopt,
                      kFileTimeout};
  auto sent = send_request(request, sink);
  if (!sent.ok()) {
    if (file) {
      file.reset();
      remove_quietly(destination);
    }
    if (kept_locally) return fail(std::move(*kept_locally));
    return fail(unreachable_message(sent.error()));
  }
  if (sent->status != 200) {
    TextReply reply{sent->status, {}};
    if (sent->body_complete && !refusal_too_long && is_valid_utf8(refusal)) reply.text = std::move(refusal);
    return fail(logged_out_rule_sentence(refusal_sentence(reply)));
  }
  if (open_failure) return fail(std::move(*open_failure));
  if (!open()) return fail(std::move(*open_failure));  // an empty body still makes its file
  const int close_error = std::fclose(file.release()) == 0 ? 0 : errno;
  if (!sent->body_complete || close_error != 0) {
    remove_quietly(destination);
    if (kept_locally) return fail(std::move(*kept_locally));
    if (sent->body_complete) return fail(local_failure(close_error));
    if (too_large) return fail(std::string(kTooLargeDownloadSentence));
    return fail(unreachable_message(sent->body_error));
  }
  return {};
}

namespace {

// The names of the downloads files held now, by name alone: a transfer's name is unique
// (a hash and a fresh UUID, or a cover's hash within one pass), and a name kept by
// mistake for another library's folder only keeps a file one pass longer.
struct DownloadsInUse {
  std::mutex mutex;
  std::multiset<std::filesystem::path> names;
};

DownloadsInUse& downloads_in_use() {
  static DownloadsInUse* in_use = new DownloadsInUse;  // outlives every thread's transfer
  return *in_use;
}

}  // namespace

DownloadInUse::DownloadInUse(std::filesystem::path path) : path_(std::move(path)) {
  DownloadsInUse& in_use = downloads_in_use();
  std::lock_guard lock(in_use.mutex);
  in_use.names.insert(path_.filename());
}

DownloadInUse::~DownloadInUse() {
  DownloadsInUse& in_use = downloads_in_use();
  std::lock_guard lock(in_use.mutex);
  if (auto held = in_use.names.find(path_.filename()); held != in_use.names.end()) in_use.names.erase(held);
}

void remove_unused_downloads(const std::filesystem::path& folder) {
  DownloadsInUse& in_use = downloads_in_use();
  // Held through the sweep, so a transfer that takes its name meanwhile waits for it
  // before it makes its file.
  std::lock_guard lock(in_use.mutex);
  remove_loose_files(folder, [&](const std::filesystem::path& name) { return in_use.names.contains(name); });
}

CoreResult<void> store_verified_download(const std::filesystem::path& path, std::string_view sha256) {
  std::string actual = TRY(sha256_file_hex(path));
  if (actual != sha256) {
    remove_quietly(path);
    return fail(CoreError::invalid("The file was damaged on its way. Try again"));
  }
  // The download was written without a flush; it takes a name a row relies on next.
  return flush_file(path);
}

Result<void, std::string> fetch_missing_file(const LibraryHandle& library, std::string_view session,
                                             std::int64_t book_id) {
  std::vector<RemoteFile> ready;
  std::filesystem::path downloads;
  {
    auto locked = library->lock();
    if (!locked.ok()) return fail(std::move(locked).error());
    auto book = book_by_id(**locked, book_id);
    if (!book.ok()) return fail(book.error().display());
    if (!book.value()) return fail(CoreError::not_found("book " + std::to_string(book_id)).display());
    for (RemoteFile& file : book.value()->elsewhere) {
      if (file.ready) ready.push_back(std::move(file));
    }
    if (ready.empty()) return fail(std::string(kFileMissingSentence));
    auto folder = downloads_folder(**locked);
    if (!folder.ok()) return fail(folder.error().display());
    downloads = std::move(folder).value();
  }

  for (const RemoteFile& file : ready) {
    const DownloadInUse download(downloads / (file.sha256 + "-" + new_uuid_v4()));
    const std::filesystem::path& temporary = download.path();
    TRY(download_file(session, file.sha256, temporary));

    auto locked = library->lock();
    if (!locked.ok()) return fail(std::move(locked).error());
    Library& lib = **locked;
    auto stored = [&]() -> CoreResult<void> {
      TRY(store_verified_download(temporary, file.sha256));
      if (!lib.folder) return fail(CoreError::invalid("this library has no folder for files"));
      std::string relative = "books/" + file.sha256.substr(0, 2) + "/" + file.sha256 + "." + file.ext;
      std::filesystem::path final_path = *lib.folder / relative;
      std::error_code error;
      const bool folder_made = std::filesystem::create_directories(final_path.parent_path(), error);
      if (error) return fail(io_error(error));
      // Named before its row commits: a run killed in between leaves the mark, and the
      // next opening removes the file if no row names it.
      UnrecordedFilesMark mark = TRY(UnrecordedFilesMark::take(lib.folder));
      std::filesystem::rename(temporary, final_path, error);
      if (error) return fail(io_error(error));
      // The file's name is on the disk before the row that names it commits.
      TRY(flush_new_name(final_path.parent_path(), folder_made));
      std::uintmax_t size = std::filesystem::file_size(final_path, error);
      if (error) return fail(io_error(error));
      TRY(sync::add_account_file(lib, book_id, file, relative, size));
      mark.give_back(lib.conn);
      return {};
    }();
    if (!stored.ok()) {
      // Whatever step failed, nothing of this download stays behind in downloads/.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return fail(stored.error().display());
    }
  }
  return {};
}

}  // namespace kesta::app
