/*
 * Turns the differences between the library's record and a package document into planned changes
 * on a PackageModel. The model's text is not altered here: metadata children get a Replace or
 * Remove mark, new elements are queued in added, and changes given by position go to edits.
 * write_opf_metadata cleans both records so that they compare in one form, then has Writer treat
 * the field groups in turn, leaving a group alone where the two agree. The group functions below
 * it do the marking, for Writer and for the cover replacement alike, and the last helpers escape
 * text and bring languages and identifiers to a comparable form.
 */
#include "core/epub/opf_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "core/epub/opf_metadata.h"
#include "core/text/ascii.h"
#include "core/text/date_prefix.h"
#include "core/text/unicode.h"
#include "core/text/xml_text.h"

namespace kesta::epub {

namespace {

using Kind = ChildReplacement::Kind;

// Lets a refines value such as "#creator1" be compared with the bare id "creator1". The result is
// a view into the caller's text.
std::string_view without_leading_hashes(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  return text;
}

// The shortest decimal that reads back as the same number, never with an exponent, and
// without a fraction when the number is whole: 2 -> "2", 2.5 -> "2.5".
std::string position_text(double value) {
  // Catches negative zero as well, which to_chars would write as "-0".
  if (value == 0) return "0";
  // Without an exponent the longest double needs fewer than 330 characters, so the buffer holds
  // any finite value.
  std::array<char, 400> buffer;
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

// Plans the changes of one field group per method. Child positions taken at any point stay good,
// because the methods change the replacement marks and never add or remove a child.
struct Writer {
  PackageModel& model;

  // The declaration and the attributes follow the name directly, so each must be empty or begin
  // with a space. The attributes go in as they stand and must be escaped already; the text is
  // escaped here.
  std::string dc_element(std::string_view local, std::string_view attributes, std::string_view text) const {
    std::string out = "<dc:";
    out += local;
    out += model.dc_declaration;
    out += attributes;
    out += '>';
    out += escape_text(text);
    out += "</dc:";
    out += local;
    out += '>';
    return out;
  }

  std::vector<size_t> children_named(std::string_view element) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < model.children.size(); ++i) {
      if (model.children[i].element == element) out.push_back(i);
    }
    return out;
  }

  std::optional<size_t> first_child(std::string_view element, auto&& test) const {
    for (size_t i = 0; i < model.children.size(); ++i) {
      if (model.children[i].element == element && test(model.children[i])) return i;
    }
    return std::nullopt;
  }

  // An empty list tells replace_group to add the elements as new instead of replacing a child.
  static std::vector<size_t> one_or_none(std::optional<size_t> child) {
    return child ? std::vector<size_t>{*child} : std::vector<size_t>{};
  }

  // The mark overwrites any replacement planned earlier for the same child.
  void remove_where(auto&& test) {
    for (MetadataChild& child : model.children) {
      if (test(child)) child.replacement = {Kind::Remove, {}};
    }
  }

  void title(const Metadata& library, const Metadata& package, bool rewrite) {
    if (!rewrite && package.title == library.title) return;
    // The first title with text is the one the metadata reader takes, so that one is replaced and
    // further titles stay.
    std::optional<size_t> target = first_child("title", [](const MetadataChild& c) { return !c.text.empty(); });
    // The new title takes over the old id, so what refines it still has its target. That is why
    // replace_group is used below and not replace_children, which would drop those refinements;
    // only the file-as goes.
    std::optional<std::string> id = target ? model.children[*target].attributes.id : std::nullopt;
    std::string attributes = id ? " id=\"" + escape_entities(*id) + "\"" : std::string();
    replace_group(model, one_or_none(target), {dc_element("title", attributes, library.title)});
    // A sort form of the old title would now sort the book wrongly.
    remove_where([](const MetadataChild& c) { return c.attributes.name == "calibre:title_sort"; });
    if (id) {
      remove_where([&](const MetadataChild& c) {
        return c.attributes.refines && without_leading_hashes(*c.attributes.refines) == *id &&
               c.attributes.property == "file-as";
      });
    }
  }

  void authors(const Metadata& library, const Metadata& package, bool rewrite) {
    if (!rewrite && package.authors == library.authors) return;
    std::vector<size_t> creators;
    for (size_t i = 0; i < model.children.size(); ++i) {
      const MetadataChild& c = model.children[i];
      if (c.element != "creator" || c.text.empty()) continue;
      // The same order as in the metadata reader: the role attribute first, then a refinement.
      // Creators with another role, such as translators, are not touched.
      std::optional<std::string> role = c.attributes.role ? c.attributes.role : refinement_text(model, i, "role");
      if (!role || equal_ignoring_ascii_case(*role, "aut")) creators.push_back(i);
    }
    std::vector<bool> reused(creators.size(), false);
    std::vector<std::string> elements;
    for (const std::string& author : library.authors) {
      bool found = false;
      for (size_t k = 0; k < creators.size() && !found; ++k) {
        const MetadataChild& c = model.children[creators[k]];
        // An element is taken once, so an author listed twice needs two matching creators or gets
        // a new element.
        if (reused[k] || c.text != author) continue;
        // The creator as written, with its file-as and other attributes.
        elements.push_back(model.text.substr(c.start, c.end - c.start));
        reused[k] = true;
        found = true;
      }
      if (!found) {
        // A version 3 creator is written without a role, which this code and the metadata reader
        // both take for an author; an older package gets the role as an attribute.
        std::string attributes = model.version3 ? std::string() : model.opf_declaration + " opf:role=\"aut\"";
        elements.push_back(dc_element("creator", attributes, author));
      }
    }
    // All the authors end up at the first creator's place, in library order. With A and B in the
    // package and B and C in the library, A's place receives B's old element and a new C, and B's
    // own place is emptied.
    replace_group(model, creators, elements);
    // A reused creator keeps its id, so what refines it stays.
    std::vector<size_t> dropped;
    for (size_t k = 0; k < creators.size(); ++k) {
      if (!reused[k]) dropped.push_back(creators[k]);
    }
    drop_refinements(model, dropped);
  }

  void language(const Metadata& library, const Metadata& package) {
    // A library without a language, or with one that is no usable code, leaves the package's
    // language as it is.
    if (!library.language) return;
    std::optional<std::string> code = language_code(*library.language);
    if (!code) return;
    // Compared as codes, so a package that says "eng" is not rewritten for a library that says
    // "en".
    if (package.language && language_code(*package.language) == code) return;
    std::vector<size_t> languages = children_named("language");
    // The last language element is the one whose value the metadata reader keeps, so that one is
    // replaced; earlier ones stay.
    std::vector<size_t> target = languages.empty() ? std::vector<size_t>{} : std::vector<size_t>{languages.back()};
    replace_children(model, target, {dc_element("language", "", *code)});
  }

  // Replaces all elements of this name with the values, at the place of the first. An empty list
  // removes them; where there were none, the values are added.
  void dc_group(std::string_view local, const std::vector<std::string>& values) {
    std::vector<std::string> elements;
    for (const std::string& value : values) elements.push_back(dc_element(local, "", value));
    replace_children(model, children_named(local), elements);
  }

  static std::vector<std::string> zero_or_one(const std::optional<std::string>& value) {
    return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
  }

  void date(const Metadata& library, const Metadata& package) {
    // An absent library date never removes a package date.
    if (!library.published || package.published == library.published) return;
    // Picks the date the metadata reader would take. Dates without a usable prefix stay, and when
    // no other is there the new date is added.
    std::optional<size_t> target =
        first_child("date", [](const MetadataChild& c) { return date_prefix(c.text).has_value(); });
    replace_children(model, one_or_none(target), {dc_element("date", "", *library.published)});
  }

  std::vector<size_t> series_metas() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < model.children.size(); ++i) {
      const MetadataChild& c = model.children[i];
      if (c.element != "meta") continue;
      const MetaAttributes& a = c.attributes;
      if (a.name == "calibre:series" || a.name == "calibre:series_index" ||
          (!a.refines && a.property == "belongs-to-collection"))
        out.push_back(i);
    }
    return out;
  }

  void series(const Metadata& library, const Metadata& package, bool rewrite) {
    // Presence is compared first, so the package's index is read only when both have one.
    bool same_index = library.series_index.has_value() == package.series_index.has_value() &&
                      (!library.series_index || *library.series_index == *package.series_index);
    if (!rewrite && library.series == package.series && same_index) return;
    std::vector<size_t> targets;
    for (size_t i : series_metas()) {
      // A collection of another type (a set) is no series.
      std::optional<std::string> type = refinement_text(model, i, "collection-type");
      // Without a type a meta is a target. That takes in calibre's metas that have no id, since
      // refinement_text finds nothing for them.
      if (!type || *type == "series") targets.push_back(i);
    }
    std::vector<std::string> elements;
    if (library.series) {
      const std::string& prefix = model.metadata_prefix;
      // calibre's form goes into every package that gets a series, as the metadata reader prefers
      // it; version 3 packages get the collection form as well.
      elements.push_back("<" + prefix + "meta name=\"calibre:series\" content=\"" + escape_text(*library.series) +
                         "\"/>");
      std::optional<std::string> position =
          library.series_index ? std::optional<std::string>(position_text(*library.series_index)) : std::nullopt;
      if (position)
        elements.push_back("<" + prefix + "meta name=\"calibre:series_index\" content=\"" + *position + "\"/>");
      if (model.version3) {
        // The old collection is still in model.text at this point, so if it bears the id
        // "kesta-series" the new one becomes "kesta-series-2".
        std::string id = unique_id(model.text, "kesta-series");
        elements.push_back("<" + prefix + "meta property=\"belongs-to-collection\" id=\"" + id + "\">" +
                           escape_text(*library.series) + "</" + prefix + "meta>");
        elements.push_back("<" + prefix + "meta refines=\"#" + id + "\" property=\"collection-type\">series</" +
                           prefix + "meta>");
        if (position)
          elements.push_back("<" + prefix + "meta refines=\"#" + id + "\" property=\"group-position\">" + *position +
                             "</" + prefix + "meta>");
      }
    }
    // Without a library series the list is empty and the old metas are just removed. Refinements
    // of the old collections go too.
    replace_children(model, targets, elements);
  }

  // Only adds identifiers: those the package has and the library lacks stay in place.
  void identifiers(const Metadata& library) {
    std::set<std::string> known;
    for (const MetadataChild& c : model.children) {
      if (c.element != "identifier") continue;
      known.insert(identifier_key(c.text));
      // A bare number has no "isbn:" that would make identifier_key strip it, so the stripped form
      // is noted too: "978-0-306-40615-7" is then known as "9780306406157", the key of
      // "isbn:9780306406157".
      known.insert(to_lower(strip_spaces_and_hyphens(c.text)));
    }
    for (const std::string& identifier : library.identifiers) {
      std::string key = identifier_key(identifier);
      // The insert also records the key, so two library identifiers with the same key add one
      // element.
      if (key.empty() || !known.insert(key).second) continue;
      std::string text(trim(identifier));
      // Only the short prefix is rewritten: "ISBN:0-306-40615-2" becomes "urn:isbn:0306406152",
      // while other identifiers are written trimmed but otherwise unchanged.
      if (text.size() >= 5 && equal_ignoring_ascii_case(std::string_view(text).substr(0, 5), "isbn:"))
        text = "urn:isbn:" + key;
      model.added.push_back(dc_element("identifier", "", text));
    }
  }
};

// An absent text counts as needing nothing. The two overloads let differs take a single field or a
// list.
bool holds_unkept(const std::optional<std::string>& text) { return text && needs_keeping(*text); }
bool holds_unkept(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return needs_keeping(text); });
}

}  // namespace

CoreResult<void> write_opf_metadata(PackageModel& model, const Metadata& metadata) {
  Metadata library = metadata;
  TRY(clean_metadata(library));
  // Kept as parsed beside the cleaned copy, because the tests for unkept characters need the
  // package's own texts.
  const Metadata written = TRY(parse_opf_metadata(model.text));
  Metadata package = written;
  bool package_blank = trim(package.title).empty();
  // The dash serves cleaning and comparison only. package_blank forces the title to be written
  // below, even if the library's title is "-" too.
  if (package_blank) package.title = "-";
  TRY(clean_metadata(package));
  // The package is compared in the form the store keeps its texts, so a package text
  // with characters the store left out (U+0085, a control character a lenient reader
  // let through) equals the library's: its group is written anyway, or the copy would
  // carry the package's own text, and a title that is not the library's ends in a copy
  // without the edits.
  auto differs = [](const auto& package_value, const auto& library_value, const auto& written_value) {
    return package_value != library_value || holds_unkept(written_value);
  };

  // The steps that can fail end here. The model is first changed from this point on, so an error
  // leaves it as it was.
  Writer writer{model};
  writer.title(library, package, package_blank || needs_keeping(written.title));
  writer.authors(library, package, holds_unkept(written.authors));
  writer.language(library, package);
  if (differs(package.publisher, library.publisher, written.publisher))
    writer.dc_group("publisher", Writer::zero_or_one(library.publisher));
  if (differs(package.description, library.description, written.description))
    writer.dc_group("description", Writer::zero_or_one(library.description));
  if (differs(package.tags, library.tags, written.tags)) writer.dc_group("subject", library.tags);
  writer.date(library, package);
  writer.series(library, package, holds_unkept(written.series));
  writer.identifiers(library);
  return {};
}

// Puts the elements in place of the listed children, or queues them as new when the list is empty.
// Refinements are left to the caller.
void replace_group(PackageModel& model, const std::vector<size_t>& children, const std::vector<std::string>& elements) {
  if (children.empty()) {
    model.added.insert(model.added.end(), elements.begin(), elements.end());
    return;
  }
  for (size_t i : children) model.children[i].replacement = {Kind::Remove, {}};
  if (elements.empty()) return;
  std::string joined;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) joined += "\n    ";
    joined += elements[i];
  }
  // Must follow the loop that marks all the children for removal, since it overwrites the mark of
  // the first one. The whole group is written there as one joined text.
  model.children[children.front()].replacement = {Kind::Replace, std::move(joined)};
}

void drop_refinements(PackageModel& model, const std::vector<size_t>& children) {
  // The transparent comparison lets contains() take a string_view without building a string.
  std::set<std::string, std::less<>> ids;
  for (size_t i : children) {
    if (model.children[i].attributes.id) ids.insert(*model.children[i].attributes.id);
  }
  // Children without an id cannot be refined, so there is nothing to look for.
  if (ids.empty()) return;
  for (MetadataChild& child : model.children) {
    if (child.attributes.refines && ids.contains(without_leading_hashes(*child.attributes.refines)))
      child.replacement = {Kind::Remove, {}};
  }
}

// For groups whose old ids disappear. Titles and authors, which may carry an id over, call
// replace_group themselves.
void replace_children(PackageModel& model, const std::vector<size_t>& children,
                      const std::vector<std::string>& elements) {
  replace_group(model, children, elements);
  drop_refinements(model, children);
}

// The first match in document order counts, as in the metadata reader. A refinement with empty
// text gives an empty string, which is not the same as no refinement.
std::optional<std::string> refinement_text(const PackageModel& model, size_t child, std::string_view property) {
  const std::optional<std::string>& id = model.children[child].attributes.id;
  if (!id) return std::nullopt;
  for (const MetadataChild& c : model.children) {
    if (c.attributes.refines && without_leading_hashes(*c.attributes.refines) == *id &&
        c.attributes.property == property)
      return c.text;
  }
  return std::nullopt;
}

std::vector<size_t> cover_meta_children(const PackageModel& model) {
  std::vector<size_t> out;
  for (size_t i = 0; i < model.children.size(); ++i) {
    if (model.children[i].element == "meta" && model.children[i].attributes.name == "cover") out.push_back(i);
  }
  return out;
}

// Queued, not applied: model.text stays as it is, so positions taken from the model remain good.
void push_edit(PackageModel& model, TextEdit edit) { model.edits.push_back(std::move(edit)); }

// Keeps the slash, so a file name can be appended directly: "OEBPS/content.opf" gives "OEBPS/",
// and a package at the root gives an empty string.
std::string opf_folder(std::string_view package_path) {
  size_t slash = package_path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(package_path.substr(0, slash + 1));
}

// Looks for the candidate between quotes anywhere in the text, not just in id attributes, so it
// may pass over a name that is still free. The suffixes start at "-2".
std::string unique_id(std::string_view text, std::string_view base) {
  std::string candidate(base);
  for (int n = 2;; ++n) {
    bool used = text.find("\"" + candidate + "\"") != std::string_view::npos ||
                text.find("'" + candidate + "'") != std::string_view::npos;
    if (!used) return candidate;
    candidate = std::string(base) + "-" + std::to_string(n);
  }
}

namespace {

// Appends the predefined entity of one of the five XML specials; false for any other
// character, which the caller writes itself.
bool append_entity(std::string& out, char32_t c) {
  switch (c) {
    case '&':
      out += "&amp;";
      return true;
    case '<':
      out += "&lt;";
      return true;
    case '>':
      out += "&gt;";
      return true;
    case '"':
      out += "&quot;";
      return true;
    case '\'':
      out += "&apos;";
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escape_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is sound for UTF-8, as the bytes of longer characters are all above the
  // five specials; the cast keeps them from turning negative.
  for (char c : text)
    if (!append_entity(out, static_cast<unsigned char>(c))) out += c;
  return out;
}

// kept_text sees the raw text, before any entity is written. An id carried over uses
// escape_entities alone, so that it still matches the refinements that name it.
std::string escape_text(std::string_view text) { return escape_entities(kept_text(text)); }

// Gives a lower-case code with hyphens, or nothing when the tag is malformed: "pol_PL" becomes
// "pol-pl" and then "pl-pl", while "english" is refused for its length.
std::optional<std::string> language_code(std::string_view tag) {
  std::string text(trim(tag));
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  text = to_lower(text);
  size_t dash = text.find('-');
  std::string primary = text.substr(0, dash);
  if (primary.size() < 2 || primary.size() > 3) return std::nullopt;
  for (char c : primary) {
    if (c < 'a' || c > 'z') return std::nullopt;
  }
  if (dash != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(dash + 1);
    while (true) {
      size_t cut = rest.find('-');
      std::string_view part = rest.substr(0, cut);
      // The empty part is what refuses "en-" and "en--us".
      if (part.empty() || part.size() > 8) return std::nullopt;
      for (char c : part) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return std::nullopt;
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  // Some languages have two three-letter codes, such as "deu" and "ger", and both must lead to one
  // result. A code not listed here stays as it is.
  static constexpr std::pair<std::string_view, std::string_view> kTwoLetter[] = {
      {"pol", "pl"}, {"eng", "en"}, {"deu", "de"}, {"ger", "de"}, {"fra", "fr"}, {"fre", "fr"}, {"spa", "es"},
      {"ita", "it"}, {"por", "pt"}, {"nld", "nl"}, {"dut", "nl"}, {"ces", "cs"}, {"cze", "cs"}, {"slk", "sk"},
      {"slo", "sk"}, {"ukr", "uk"}, {"rus", "ru"}, {"swe", "sv"}, {"nor", "no"}, {"dan", "da"}, {"fin", "fi"},
      {"hun", "hu"}, {"jpn", "ja"}, {"zho", "zh"}, {"chi", "zh"}, {"lat", "la"},
  };
  for (const auto& [three, two] : kTwoLetter) {
    if (primary == three) {
      primary = two;
      break;
    }
  }
  // substr(dash) begins with the hyphen itself, so none is added.
  return dash == std::string::npos ? primary : primary + text.substr(dash);
}

std::string strip_spaces_and_hyphens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '-') out += c;
  }
  return out;
}

// Two identifiers are the same when their keys are equal: "URN:ISBN:0-306-40615-2" and
// "isbn:0306406152" both give "0306406152". Outside ISBNs the hyphens count, so "urn:uuid:AB-1"
// gives "uuid:ab-1".
std::string identifier_key(std::string_view text) {
  std::string lower = to_lower(trim(text));
  std::string_view rest = lower;
  if (rest.starts_with("urn:")) rest.remove_prefix(4);
  if (rest.starts_with("isbn:")) return strip_spaces_and_hyphens(rest.substr(5));
  return std::string(rest);
}

}  // namespace kesta::epub
