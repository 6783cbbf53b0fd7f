// The lookup commands of the book editor: find_metadata (matches for one book, through
// the calibre bridge) and fetch_cover (a cover for one match). Both answer the sentence
// kept at start-up when lookup is unavailable, write nothing to the library, and run
// the plug-in on the blocking pool without holding the library lock, so other commands
// go on during a lookup that may take a minute. A found cover's bytes come from a server:
// the page shows the picture the program made of them (the answer's "preview"), never
// the bytes themselves, and sends the bytes back only to be stored. A lookup that could
// not reach the network answers the sentence that it needs a connection, and its
// technical reason goes to standard error.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/library_book_json.h"
#include "app/commands/library_job.h"
#include "app/platform/asset_scope.h"
#include "app/picture/picture_maker.h"
#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"
#include "core/crypto/base64.h"
#include "core/store/books_reader.h"
#include "plugin/lookup_hooks.h"

namespace kesta::app {

namespace {

using BridgeHandle = std::shared_ptr<const plugin::LoadedPlugin>;

// The loaded bridge, or the sentence that says why lookup is unavailable.
Result<BridgeHandle, std::string> calibre_bridge(const AppState& state) {
  if (const std::string* sentence = std::get_if<std::string>(&state.metadata_lookup)) return fail(*sentence);
  return std::get<BridgeHandle>(state.metadata_lookup);
}

// The sentence of a failed lookup. The network's failure is told to the user in words
// of its own; calibre's reason ("<urlopen error [Errno -2] …>") is for the log.
std::string lookup_failure(const plugin::PluginError& error) {
  if (error.kind == plugin::PluginError::Kind::Network) {
    std::fprintf(stderr, "metadata lookup could not reach the network: %s\n", error.text.c_str());
    std::fflush(stderr);
  }
  return plugin::display_plugin_error(error);
}

std::string candidates_json(const std::vector<plugin::MetadataCandidate>& candidates) {
  std::string out = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"source\":";
    append_json_string(out, candidates[i].source);
    out += ',';
    write_metadata_entry(out, candidates[i].metadata);
    out += ",\"cover_query\":";
    plugin::append_lookup_query_json(out, candidates[i].cover_query);
    out += '}';
  }
  out += ']';
  return out;
}

// The picture the page shows of a found cover: made by the drawing child, at most the
// largest card width on its longer side; null when none can be made (the page then says
// the cover cannot be shown, and it can still be taken).
Json cover_preview(const plugin::CoverImage& cover) {
  Result<std::vector<std::uint8_t>, std::string> bytes = plugin::cover_image_bytes(cover);
  if (!bytes) return nullptr;
  std::string_view image(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  Result<picture::Picture, picture::PictureFailure> scaled =
      picture::make_picture(image, platform::kLargestThumbnailWidth, picture::Fit::long_side);
  if (!scaled) return nullptr;
  Json preview = Json::object();
  preview["format"] = scaled->mime == "image/png" ? "png" : "jpeg";
  preview["data_base64"] = base64_encode(scaled->bytes);
  return preview;
}

Json cover_json(const plugin::CoverImage& cover) {
  Json answer = Json::object();
  answer["source"] = cover.source;
  answer["format"] = cover.format;
  answer["width"] = cover.width;
  answer["height"] = cover.height;
  answer["data_base64"] = cover.data_base64;
  answer["preview"] = cover_preview(cover);
  return answer;
}

}  // namespace

void register_metadata_lookup_commands(CommandRegistry& registry) {
  // Matches for the book as stored, best first as the bridge ranks them.
  registry.add_library_task("find_metadata", [](const CommandArgs& args, const LibraryJobs& jobs) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("bookId"));
    std::shared_ptr<AppState> state = TRY(jobs.state());
    BridgeHandle bridge = TRY(calibre_bridge(*state));
    std::optional<BookRecord> book = TRY(jobs.run([&](Library& library) { return book_by_id(library, id); }));
    if (!book) return fail("book " + std::to_string(id) + " not found");
    plugin::LookupQuery query = plugin::lookup_query_from_metadata(book->metadata);
    book.reset();
    auto candidates = plugin::identify_metadata(*bridge, query);
    if (!candidates.ok()) return fail(lookup_failure(candidates.error()));
    return CommandAnswer::written(candidates_json(*candidates));
  });

  // A cover for one match's cover_query, or null when the sources have none.
  registry.add("fetch_cover", CommandMode::Task, [](const CommandCall& call) -> CommandResult {
    plugin::LookupQuery query = TRY(call.args().required<plugin::LookupQuery>("query"));
    std::shared_ptr<AppState> state = TRY(call.state());
    BridgeHandle bridge = TRY(calibre_bridge(*state));
    auto cover = plugin::download_cover(*bridge, query);
    if (!cover.ok()) return fail(lookup_failure(cover.error()));
    if (!*cover) return CommandAnswer(nullptr);
    return CommandAnswer(cover_json(**cover));
  });
}

}  // namespace kesta::app
