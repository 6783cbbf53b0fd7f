/*
 * Pulls XML events from a package document and files each piece of text in the metadata element
 * under the start tag seen last. Plain fields go straight into the record, while creators,
 * refinements and collections are gathered first, since a refinement may stand before or after
 * what it refines. At the end of the document finish() joins them and settles which creators are
 * authors and which series counts.
 */
#include "core/epub/opf_metadata.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/epub/meta_attributes.h"
#include "core/text/ascii.h"
#include "core/text/date_prefix.h"
#include "core/text/html_to_text.h"
#include "core/text/unicode.h"
#include "core/xml/xml_reader.h"

namespace kesta::epub {

namespace {

// A creator whose role may still be open: its own role attribute wins, else finish() looks for a
// refinement through the id.
struct Creator {
  std::string name;
  std::optional<std::string> id;
  std::optional<std::string> role;
};

// The text of a meta that refines another element; refined_id is stored without its leading "#" so
// that it compares with a plain id.
struct Refinement {
  std::string refined_id;
  std::string property;
  std::string value;
};

// An empty id means that nothing can refine the collection, so it has neither a type nor a
// position.
struct Collection {
  std::string id;
  std::string name;
};

// Both "#c1" and "c1" give "c1". The result is a view into the caller's text.
std::string_view without_leading_hashes(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  return text;
}

// A usable series position: finite and not negative (negative zero reads as zero).
std::optional<double> series_position(std::string_view text) {
  auto number = parse_decimal(text);
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  return *number == 0 ? 0.0 : *number;
}

// The state of one parse. file_text and calibre_meta fill it, and finish() must run once after
// them, because first_refinements then holds views and pointers into refinements.
struct Reading {
  Metadata metadata;
  std::vector<Creator> creators;
  std::vector<Refinement> refinements;
  std::vector<Collection> collections;
  std::optional<std::string> calibre_series;
  std::optional<double> calibre_index;

  void file_text(std::string_view element, const MetaAttributes& attributes, std::string text) {
    Metadata& m = metadata;
    if (element == "title") {
      // The first title stays, whereas a later language, publisher or description replaces the
      // earlier one.
      if (m.title.empty()) m.title = std::move(text);
    } else if (element == "creator") {
      creators.push_back({std::move(text), attributes.id, attributes.role});
    } else if (element == "subject") {
      m.tags.push_back(std::move(text));
    } else if (element == "identifier") {
      m.identifiers.push_back(std::move(text));
    } else if (element == "language") {
      m.language = std::move(text);
    } else if (element == "publisher") {
      m.publisher = std::move(text);
    } else if (element == "description") {
      // Packages often carry the description as escaped HTML; the library keeps it as
      // text, as it keeps calibre's comments.
      m.description = holds_markup(text) ? html_to_text(text) : std::move(text);
    } else if (element == "date") {
      // A date that gives no prefix leaves the field empty, so a later date element can still fill
      // it.
      if (!m.published) m.published = date_prefix(text);
    } else if (element == "meta") {
      if (attributes.refines) {
        refinements.push_back({std::string(without_leading_hashes(*attributes.refines)),
                               attributes.property.value_or(""), std::move(text)});
      } else if (attributes.property == "belongs-to-collection") {
        collections.push_back({attributes.id.value_or(""), std::move(text)});
      }
    }
  }

  // calibre's self-closing series metas.
  void calibre_meta(const MetaAttributes& a) {
    if (a.name == "calibre:series") {
      // A later series meta with blank or absent content clears the series, and finish() then
      // turns to the collections.
      std::string_view content = a.content ? trim(*a.content) : std::string_view();
      calibre_series = content.empty() ? std::nullopt : std::optional<std::string>(std::string(content));
    } else if (a.name == "calibre:series_index") {
      calibre_index = a.content ? parse_decimal(*a.content) : std::nullopt;
    }
  }

  // The first refinement of each refined id and property, in document order. Built
  // once, so that many creators and many refinements do not multiply into one search each.
  std::map<std::pair<std::string_view, std::string_view>, const Refinement*> first_refinements;

  const Refinement* first_refinement(std::string_view id, std::string_view property) const {
    auto found = first_refinements.find({id, property});
    return found == first_refinements.end() ? nullptr : found->second;
  }

  void finish() {
    // try_emplace leaves an existing key alone, which is what makes the first refinement win.
    for (const Refinement& r : refinements) first_refinements.try_emplace({r.refined_id, r.property}, &r);
    Metadata& m = metadata;
    for (Creator& c : creators) {
      if (!c.role && c.id && !c.id->empty()) {
        if (const Refinement* r = first_refinement(*c.id, "role")) c.role = r->value;
      }
      // A creator without any role counts as an author; one with another role, such as "trl", is
      // left out.
      if (!c.role || equal_ignoring_ascii_case(*c.role, "aut")) m.authors.push_back(c.name);
    }
    if (calibre_series) {
      m.series = std::string(trim(*calibre_series));
      // An index that is negative, infinite or not a number is dropped, but the series name is
      // kept.
      if (calibre_index && std::isfinite(*calibre_index) && *calibre_index >= 0)
        m.series_index = *calibre_index == 0 ? 0.0 : *calibre_index;
      // calibre's series settles the matter: no collection is consulted, not even for a missing
      // index.
      return;
    }
    for (const Collection& c : collections) {
      if (!c.id.empty()) {
        const Refinement* type = first_refinement(c.id, "collection-type");
        // A collection without a type passes as a series; one typed "set" is skipped and the next
        // is tried.
        if (type && type->value != "series") continue;
      }
      m.series = c.name;
      if (!c.id.empty()) {
        if (const Refinement* position = first_refinement(c.id, "group-position"))
          m.series_index = series_position(position->value);
      }
      return;
    }
  }
};

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is removed by hand; without this test
    // "+-3" would read as -3.
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The number must reach the end of the text: "2.5a" stops before the "a" and gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

CoreResult<Metadata> parse_opf_metadata(std::string_view package_text) {
  Reading reading;
  bool in_metadata = false;
  bool metadata_read = false;
  // Elements open around the event: only the package's own metadata (a child of the
  // root) is read, never one inside an EPUB 3 collection.
  size_t open = 0;
  std::string element;  // local name of the element whose text is being read
  MetaAttributes attributes;
  xml::XmlReader reader(package_text);
  while (true) {
    xml::Event event = TRY(reader.next());
    switch (event.kind) {
      case xml::EventKind::Start:
        element = std::string(event.local_name());
        attributes = read_meta_attributes(event.attributes);
        if (element == "metadata" && open == 1 && !metadata_read) in_metadata = true;
        ++open;
        break;
      case xml::EventKind::End:
        --open;
        if (in_metadata && open == 1 && event.local_name() == "metadata") {
          in_metadata = false;
          metadata_read = true;
        }
        // With the name cleared, text that follows an end tag is filed nowhere until the next
        // start tag.
        element.clear();
        attributes = {};
        break;
      case xml::EventKind::Empty:
        // A self-closing tag changes neither open nor element; inside the metadata it matters only
        // as a calibre meta.
        if (in_metadata && event.local_name() == "meta") reading.calibre_meta(read_meta_attributes(event.attributes));
        break;
      case xml::EventKind::Text:
        if (in_metadata) {
          std::string decoded = TRY(xml::unescape(event.content));
          std::string_view text = trim(decoded);
          if (!text.empty()) reading.file_text(element, attributes, std::string(text));
        }
        break;
      case xml::EventKind::Eof:
        reading.finish();
        // The record is a member of reading, so without the move it would be copied.
        return std::move(reading.metadata);
      default:
        break;
    }
  }
}

}  // namespace kesta::epub
