/*
 * Scans the package text once into a model of byte offsets, and later splices the recorded
 * decisions back into that same text. build_package_model fills the children, the items and the
 * end positions; the metadata writer and the cover replacement then mark children or add elements
 * and edits, and assemble_package_text turns these into one sorted edit list. Offsets refer to
 * model.text as it was scanned, so that text must stay unaltered until assembly is done.
 */
#include "core/epub/package_model.h"

#include <algorithm>
#include <optional>

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/xml/xml_reader.h"

namespace kesta::epub {

// Only ever clears, so the calls for the package, metadata and wrapper tags add up in any order. A
// prefix bound to another namespace leaves the declaration in place, and new elements then bring
// their own.
void record_namespaces(PackageModel& model, std::string_view attribute_text) {
  xml::AttributeReader reader(attribute_text);
  while (auto a = reader.next()) {
    if (!a->ok()) continue;
    if (a->name == "xmlns:dc" && a->value == kDublinCoreNamespace) model.dc_declaration.clear();
    if (a->name == "xmlns:opf" && a->value == kOpfNamespace) model.opf_declaration.clear();
  }
}

namespace {

PackageItem item_from_tag(const xml::Event& event) {
  PackageItem item;
  item.tag = std::string(event.name) + std::string(event.attributes);
  item.name_length = event.name.size();
  item.start = event.at;
  item.end = event.after;
  item.empty = event.kind == xml::EventKind::Empty;
  // The flags, not empty strings, mark an attribute as seen, so a first href="" still wins over a
  // later one.
  bool have_href = false, have_type = false;
  xml::AttributeReader reader(event.attributes);
  while (auto a = reader.next()) {
    if (!a->ok()) continue;
    if (a->name == "href" && !have_href) {
      item.href = lossy_utf8(a->value);
      have_href = true;
    } else if (a->name == "media-type" && !have_type) {
      item.media_type = lossy_utf8(a->value);
      have_type = true;
    }
  }
  return item;
}

bool declares_version3(std::string_view attribute_text) {
  xml::AttributeReader reader(attribute_text);
  while (auto a = reader.next()) {
    // The first readable version attribute decides, by its first character: "3.0" and "3.1" give
    // true, "2.0" false. The empty test must precede front().
    if (a->ok() && a->name == "version") return !a->value.empty() && a->value.front() == '3';
  }
  return false;
}

}  // namespace

CoreResult<PackageModel> build_package_model(std::string text) {
  PackageModel model;
  model.text = std::move(text);
  model.dc_declaration = " xmlns:dc=\"" + std::string(kDublinCoreNamespace) + "\"";
  model.opf_declaration = " xmlns:opf=\"" + std::string(kOpfNamespace) + "\"";
  bool in_metadata = false;
  // Elements open inside the current child; 0 means directly in the metadata. For
  // <dc:title>A<b>B</b></dc:title> it runs 1, 2, 1, 0 and the child's text becomes "AB".
  size_t depth = 0;
  // Elements open around the event, so that only the package's own metadata (a child
  // of the root) counts, never one inside an EPUB 3 collection.
  size_t open = 0;
  std::optional<size_t> metadata_end;

  xml::XmlReader reader(model.text);
  while (true) {
    xml::Event event = TRY(reader.next());
    if (event.kind == xml::EventKind::Eof) break;
    std::string_view local = event.local_name();
    // Taken before the start tag counts itself: 1 for metadata directly under the root, 2 for one
    // inside a collection.
    size_t open_around = open;
    if (event.kind == xml::EventKind::Start) ++open;
    if (event.kind == xml::EventKind::End) --open;
    switch (event.kind) {
      case xml::EventKind::Start:
      case xml::EventKind::Empty: {
        bool start = event.kind == xml::EventKind::Start;
        if (in_metadata && (local == "dc-metadata" || local == "x-metadata")) {
          // A transparent wrapper: what it holds counts as standing in the metadata.
          record_namespaces(model, event.attributes);
        } else if (in_metadata && depth == 0) {
          MetadataChild child;
          child.element = std::string(local);
          child.attributes = read_meta_attributes(event.attributes);
          child.start = event.at;
          // Final for an empty element; for a start tag, the matching end tag moves it further on.
          child.end = event.after;
          model.children.push_back(std::move(child));
          if (start) depth = 1;
        } else if (in_metadata) {
          if (start) ++depth;
        } else if (local == "item") {
          model.items.push_back(item_from_tag(event));
        } else if (local == "package") {
          record_namespaces(model, event.attributes);
          model.version3 = declares_version3(event.attributes);
        } else if (start && local == "metadata" && open_around == 1 && !metadata_end) {
          record_namespaces(model, event.attributes);
          // 8 is the length of "metadata": "opf:metadata" has 12 characters, which leaves "opf:".
          model.metadata_prefix = std::string(event.name.substr(0, event.name.size() - 8));
          in_metadata = true;
        }
        break;
      }
      case xml::EventKind::End:
        if (depth > 0) {
          if (--depth == 0) model.children.back().end = event.after;
        } else if (in_metadata && local == "metadata") {
          metadata_end = event.at;
          in_metadata = false;
        } else if (local == "manifest") {
          model.manifest_end = event.at;
        }
        break;
      case xml::EventKind::Text:
        if (depth > 0) model.children.back().text += TRY(xml::unescape(event.content));
        break;
      default:
        break;
    }
  }
  if (!metadata_end) return fail(CoreError::invalid("its package file has no metadata"));
  model.metadata_end = *metadata_end;
  // Trimmed only now, since trimming each piece would lose spaces between text and nested
  // elements.
  for (MetadataChild& child : model.children) child.text = std::string(trim(child.text));
  return model;
}

std::string assemble_package_text(const PackageModel& model) {
  const std::string& text = model.text;
  std::vector<TextEdit> edits = model.edits;
  for (const MetadataChild& child : model.children) {
    if (child.replacement.kind == ChildReplacement::Kind::Replace) {
      edits.push_back({child.start, child.end, child.replacement.text});
    } else if (child.replacement.kind == ChildReplacement::Kind::Remove) {
      // The line break and indentation in front of a removed element go with it.
      size_t moved = trim_end(std::string_view(text).substr(0, child.start)).size();
      edits.push_back({moved, child.end, {}});
    }
  }
  if (!model.added.empty()) {
    // Two spaces complete the indentation already standing before an end tag indented by two,
    // giving the first new element four.
    std::string insertion = "  ";
    for (size_t i = 0; i < model.added.size(); ++i) {
      if (i > 0) insertion += "\n    ";
      insertion += model.added[i];
    }
    insertion += "\n  ";
    edits.push_back({model.metadata_end, model.metadata_end, std::move(insertion)});
  }
  // At equal starts the shorter span goes first, so an insertion at 50 lands before a replacement
  // of 50 to 60. Stability keeps insertions at one position in recorded order.
  std::stable_sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });

  std::string out;
  out.reserve(text.size() + 1024);
  size_t cursor = 0;
  for (const TextEdit& edit : edits) {
    // The writers never produce overlapping edits; should one appear, the part it
    // shares with the edit before it is not written twice.
    size_t start = std::max(edit.start, cursor);
    if (start > cursor) out.append(text, cursor, start - cursor);
    out += edit.replacement;
    // The maximum keeps the cursor from moving back when an edit ends inside the one before it.
    cursor = std::max(cursor, edit.end);
  }
  // Without any edits this copies the whole text, and rewrite recognises an unchanged package by
  // that equality.
  if (cursor < text.size()) out.append(text, cursor, std::string::npos);
  return out;
}

}  // namespace kesta::epub
