/*
 * Goes through the whole package document once, collecting the manifest items and the id that a
 * cover meta gives, and chooses only at the end, because either may come first. A cover-image
 * property outranks the meta. The chosen href is then resolved against the package's folder and
 * looked up in the archive, so a path that comes back is one the archive holds.
 */
#include "core/epub/cover.h"

#include <vector>

#include "core/epub/href.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/xml/xml_reader.h"

namespace kesta::epub {

namespace {

// True when the white-space separated tokens of the text include the token.
bool has_token(std::string_view text, std::string_view token) {
  size_t at = 0, word_start = 0;
  bool in_word = false;
  // The loop takes one step past the last character, where space stays true, so a token that ends
  // the text is compared too: in "nav cover-image" that step has here = 15 and word_start = 4.
  while (at <= text.size()) {
    size_t here = at;
    bool space = true;
    if (at < text.size()) {
      char32_t c = next_utf8(text, at);
      space = c != kInvalidUtf8 && is_white_space(c);
    } else {
      ++at;
    }
    if (space) {
      if (in_word && text.substr(word_start, here - word_start) == token) return true;
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = here;
    }
  }
  return false;
}

}  // namespace

CoreResult<std::optional<std::string>> find_epub_cover(const zip::ZipReader& archive, std::string_view package_text,
                                                       std::string_view package_path) {
  std::vector<ManifestItem> items;
  std::optional<std::string> cover_id;
  xml::XmlReader reader(package_text);
  while (true) {
    xml::Event event = TRY(reader.next());
    if (event.kind == xml::EventKind::Eof) break;
    if (event.kind != xml::EventKind::Start && event.kind != xml::EventKind::Empty) continue;
    std::string_view local = event.local_name();
    if (local == "item") {
      ManifestItem item;
      xml::AttributeReader attributes(event.attributes);
      while (auto a = attributes.next()) {
        if (!a->ok()) continue;
        if (a->name == "id")
          item.id = lossy_utf8(a->value);
        else if (a->name == "href")
          item.href = lossy_utf8(a->value);
        else if (a->name == "properties")
          item.properties = lossy_utf8(a->value);
      }
      items.push_back(std::move(item));
    } else if (local == "meta") {
      std::optional<std::string_view> name, content;
      xml::AttributeReader attributes(event.attributes);
      while (auto a = attributes.next()) {
        if (!a->ok()) continue;
        if (a->name == "name")
          name = a->value;
        else if (a->name == "content")
          content = a->value;
      }
      // Tested after the loop, since name and content may stand in either order. An empty content
      // leaves an id found earlier in force.
      if (name == "cover" && content && !content->empty()) cover_id = lossy_utf8(*content);
    }
  }

  // Points into items, which must not grow from here on.
  const ManifestItem* chosen = nullptr;
  for (const ManifestItem& item : items) {
    if (has_token(item.properties, "cover-image")) {
      chosen = &item;
      break;
    }
  }
  // An id that no item bears leaves chosen null, which counts as no cover rather than as an error.
  if (!chosen && cover_id) {
    for (const ManifestItem& item : items) {
      if (item.id == *cover_id) {
        chosen = &item;
        break;
      }
    }
  }
  if (!chosen) return std::optional<std::string>();

  HrefPaths paths = resolve_href(package_path, chosen->href);
  if (archive.contains(paths.as_written)) return std::optional<std::string>(std::move(paths.as_written));
  if (archive.contains(paths.decoded)) return std::optional<std::string>(std::move(paths.decoded));
  return fail(CoreError::invalid("cover '" + chosen->href + "' is declared but missing from the EPUB"));
}

}  // namespace kesta::epub
