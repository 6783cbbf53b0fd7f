// A package document's metadata as an import reads it: the package reader over arbitrary
// bytes, then the cut to the library's limits. What comes out must be within the limits,
// hold only characters the store keeps, pass the commands' check, stay the same when cut
// again, and read back unchanged after the package writer has written it. The bytes are
// also taken whole as one text, through the same rule. A broken promise traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/epub/opf_metadata.h"
#include "core/epub/opf_writer.h"
#include "core/store/metadata_limits.h"
#include "core/text/utf8.h"
#include "core/text/xml_text.h"
#include "core/xml/xml_reader.h"

using namespace kesta;

namespace {

void expect(bool holds) {
  if (!holds) __builtin_trap();
}

// Kept, within the limit, and read back as itself from what the package writer writes.
void check_text(const std::string& text, std::size_t limit) {
  expect(text.size() <= limit);
  expect(is_valid_utf8(text));
  expect(!needs_keeping(text));
  auto back = xml::unescape(epub::escape_text(text));
  expect(back.ok() && *back == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string kept = kept_text(bytes);
  expect(!needs_keeping(kept) && kept_text(kept) == kept);
  const std::string prefix(utf8_prefix(kept, kept.size() / 2));
  expect(is_valid_utf8(prefix) && kept.starts_with(prefix));
  auto written = xml::unescape(epub::escape_text(bytes));
  expect(written.ok() && *written == kept);

  auto parsed = epub::parse_opf_metadata(bytes);
  if (!parsed.ok()) return 0;
  Metadata metadata = std::move(parsed).value();
  cut_metadata_to_limits(metadata);
  check_text(metadata.title, kMaxNameBytes);
  for (const auto* list : {&metadata.authors, &metadata.tags, &metadata.identifiers}) {
    expect(list->size() <= kMaxListEntries);
    for (const std::string& item : *list) check_text(item, kMaxNameBytes);
  }
  for (const auto* text : {&metadata.language, &metadata.publisher, &metadata.series, &metadata.published})
    if (*text) check_text(**text, kMaxNameBytes);
  if (metadata.description) check_text(*metadata.description, kMaxDescriptionBytes);
  expect(check_metadata_limits(metadata).ok());
  Metadata again = metadata;
  expect(!cut_metadata_to_limits(again) && again == metadata);
  return 0;
}
