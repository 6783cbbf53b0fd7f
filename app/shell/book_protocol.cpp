#include "app/shell/book_protocol.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/app_state.h"
#include "app/shell/open_files.h"
#include "core/concurrency/job_pool.h"
#include "core/epub/entries.h"
#include "core/text/percent_escapes.h"
#include "core/text/utf8.h"

namespace kesta::app {

namespace {

// A signed decimal: an optional sign, then digits only.
Result<std::int64_t, std::string> parse_file_id(std::string_view text) {
  std::string_view digits = text;
  bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error == std::errc::result_out_of_range)
    return fail(std::string(digits.starts_with('-') ? "number too small to fit in target type"
                                                    : "number too large to fit in target type"));
  // A lone sign, a second sign ("+-1") or anything after the digits.
  if (error != std::errc() || stop != end || (plus && digits.starts_with('-')))
    return fail(std::string("invalid digit found in string"));
  return value;
}

using OpenedArchive = std::shared_ptr<const zip::ZipReader>;

// The archives of the books whose resources were asked for last, each opened once and
// shared by all the requests for its entries (a reader serves several streams at once).
// A book being opened is opened by its first request; the others wait for that one.
// Only archives that opened are kept: a failure is met again by the next request.
class RecentArchives {
 public:
  CoreResult<OpenedArchive> get(const std::filesystem::path& path) {
    std::promise<CoreResult<OpenedArchive>> promise;
    std::shared_ptr<Opening> opening;
    bool opener = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = std::find_if(recent_.begin(), recent_.end(), [&](const auto& slot) { return slot->path == path; });
      if (found != recent_.end()) {
        opening = *found;
        std::rotate(recent_.begin(), found, found + 1);
      } else {
        opening = std::make_shared<Opening>(Opening{path, promise.get_future().share()});
        recent_.push_front(opening);
        if (recent_.size() > kKept) recent_.pop_back();
        opener = true;
      }
    }
    if (opener) {
      auto opened = zip::ZipReader::open(path);
      if (opened.ok()) {
        promise.set_value(std::make_shared<const zip::ZipReader>(std::move(opened).value()));
      } else {
        forget(opening);
        promise.set_value(fail(std::move(opened).error()));
      }
    }
    return opening->archive.get();
  }

 private:
  static constexpr std::size_t kKept = 2;
  struct Opening {
    std::filesystem::path path;
    std::shared_future<CoreResult<OpenedArchive>> archive;
  };

  void forget(const std::shared_ptr<Opening>& opening) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase(recent_, opening);
  }

  std::mutex mutex_;
  std::deque<std::shared_ptr<Opening>> recent_;  // the last asked for first
};

RecentArchives& recent_archives() {
  static RecentArchives* archives = new RecentArchives();
  return *archives;
}

// An entry found in an open book, ready to be read once its bytes fit the budget.
struct FoundEntry {
  OpenedArchive archive;
  std::string name;
  std::string media_type;
  std::uint64_t bytes = 0;  // what reading it may hold
};

Result<FoundEntry, std::string> find(const AppHandle& app, const platform::SchemeRequest& request) {
  std::string path = lossy_utf8(percent_decode_lenient(request.path.empty() ? "/" : request.path));
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(std::string("no file named"));
  std::string_view id_text = rest.substr(0, slash);
  std::string_view entry = rest.substr(slash + 1);
  // The type decides first: chapters, packages and anything unknown are never served.
  std::optional<std::string_view> media_type = epub::media_type_for(entry);
  if (!media_type) return fail(std::string("not a resource"));
  std::int64_t file_id = TRY(parse_file_id(id_text));
  std::shared_ptr<AppState> state = app.try_app_state();
  if (!state) return fail(std::string("this book is not open"));
  std::filesystem::path file = TRY(open_file_path(*state, file_id));
  auto archive = recent_archives().get(file);
  if (!archive.ok()) return fail(archive.error().display());
  FoundEntry found{std::move(archive).value(), std::string(entry), std::string(*media_type), 0};
  // The header's size bounds what reading holds (the stream refuses more); an entry that
  // is missing or over the cap is refused before anything is read, so it holds nothing.
  if (auto index = found.archive->index_of(entry)) {
    std::uint64_t size = found.archive->entry(*index).uncompressed_size;
    if (size <= epub::kMaxShownEntryBytes) found.bytes = size;
  }
  return found;
}

platform::SchemeResponse with_headers(Result<platform::SchemeResponse, std::string> served) {
  platform::SchemeResponse response =
      served.ok() ? std::move(served).value() : platform::SchemeResponse::text(404, std::move(served).error());
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The web view would keep every picture and style sheet of every chapter shown in its
  // memory cache (a 300-chapter book with a picture a chapter: 16 MB more by its end).
  // The book's own file answers again quickly when a chapter is shown again.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Reads the entry under its grant, which the answer keeps until the web view lets go.
platform::SchemeResponse read_found(const FoundEntry& found, std::shared_ptr<ByteBudget::Grant> grant) {
  auto bytes = epub::read_shown_entry(*found.archive, found.name);
  if (!bytes.ok()) return with_headers(fail(bytes.error().display()));
  // A drawing is served as it is, whatever its prologue declares (entities, a
  // single-byte encoding): only the reader's view asks for these, and what parsing it
  // costs is spent in the reader's own web process, which the host ends past its bounds.
  platform::SchemeResponse response;
  response.status = 200;
  response.content_type = found.media_type;
  response.body = std::move(bytes).value();
  response = with_headers(std::move(response));
  response.keep = std::move(grant);
  return response;
}

}  // namespace

ByteBudget& book_resource_budget() {
  static ByteBudget* budget = new ByteBudget(kBookResourceBudget);
  return *budget;
}

void book_protocol(const AppHandle& app, const platform::SchemeRequest& request, platform::SchemeAnswer answer) {
  auto found = find(app, request);
  if (!found.ok()) {
    answer(with_headers(fail(std::move(found).error())));
    return;
  }
  auto entry = std::make_shared<FoundEntry>(std::move(found).value());
  const std::uint64_t bytes = entry->bytes;
  book_resource_budget().request(bytes, [entry, answer = std::move(answer)](ByteBudget::Grant grant) {
    // Started by whoever made room, perhaps the main thread letting an answer go: the
    // reading is a job of its own.
    auto held = std::make_shared<ByteBudget::Grant>(std::move(grant));
    JobPool::shared().spawn_detached([entry, answer, held]() mutable { answer(read_found(*entry, std::move(held))); });
  });
}

}  // namespace kesta::app
