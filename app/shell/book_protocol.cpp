#include "app/shell/book_protocol.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell/app_state.h"
#include "app/shell/open_files.h"
#include "core/epub/entries.h"
#include "core/files/image_kind.h"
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

Result<platform::SchemeResponse, std::string> serve(const AppHandle& app, const platform::SchemeRequest& request) {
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
  auto bytes = epub::read_epub_entry(file, entry);
  if (!bytes.ok()) return fail(bytes.error().display());
  // A picture or a style sheet's url() drawn from an SVG goes to the web view's own XML
  // parser, which expands whatever entities the drawing declares.
  if (*media_type == image_mime_type(ImageKind::svg)) {
    if (auto drawing = check_drawing(*bytes); !drawing.ok()) return fail(drawing.error().display());
  }
  platform::SchemeResponse response;
  response.status = 200;
  response.content_type = std::string(*media_type);
  response.body = std::move(bytes).value();
  return response;
}

}  // namespace

platform::SchemeResponse book_protocol(const AppHandle& app, const platform::SchemeRequest& request) {
  auto served = serve(app, request);
  platform::SchemeResponse response =
      served.ok() ? std::move(served).value() : platform::SchemeResponse::text(404, std::move(served).error());
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The web view would keep every picture and style sheet of every chapter shown in its
  // memory cache (a 300-chapter book with a picture a chapter: 16 MB more by its end).
  // The book's own file answers again quickly when a chapter is shown again.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace kesta::app
