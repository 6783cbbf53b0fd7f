#include "core/epub/cover_replacement.h"

#include "core/epub/cover.h"
#include "core/epub/href.h"
#include "core/epub/opf_writer.h"
#include "core/files/read_file.h"
#include "core/xml/xml_reader.h"

namespace kesta::epub {

namespace {

struct ImageType {
  std::string_view media_type;
  std::string_view extension;
};

// Told by the first bytes; anything else (WebP, SVG, a stub of two bytes) is refused,
// since e-readers show only these three as covers.
std::optional<ImageType> image_type(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageType{"image/jpeg", "jpg"};
  if (bytes.starts_with("GIF8")) return ImageType{"image/gif", "gif"};
  if (bytes.starts_with("\x89PNG")) return ImageType{"image/png", "png"};
  return std::nullopt;
}

const PackageItem* find_item_by_entry(const PackageModel& model, std::string_view package_path,
                                      std::string_view entry) {
  for (const PackageItem& item : model.items) {
    HrefPaths paths = resolve_href(package_path, item.href);
    if (paths.as_written == entry || paths.decoded == entry) return &item;
  }
  return nullptr;
}

void push_attribute_text(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escape_text(value);
  out += '"';
}

// The item's tag with its media type changed and written last; every other attribute
// keeps its name and raw value. Values are written between double quotes, so a double
// quote inside one (possible where it stood between single quotes) becomes &quot;.
std::string retyped_item_tag(const PackageItem& item, std::string_view media_type) {
  std::string out = "<";
  out += std::string_view(item.tag).substr(0, item.name_length);
  xml::AttributeReader attributes(std::string_view(item.tag).substr(item.name_length));
  while (auto a = attributes.next()) {
    if (!a->ok() || a->name == "media-type") continue;
    out += ' ';
    out += a->name;
    out += "=\"";
    for (char c : a->value) {
      if (c == '"')
        out += "&quot;";
      else
        out += c;
    }
    out += '"';
  }
  push_attribute_text(out, "media-type", media_type);
  out += item.empty ? "/>" : ">";
  return out;
}

}  // namespace

CoreResult<std::optional<EpubCover>> replace_epub_cover(PackageModel& model, const zip::ZipReader& archive,
                                                        std::string_view package_path,
                                                        const std::filesystem::path& cover_path) {
  std::string image = TRY(read_whole_file(cover_path));
  std::optional<std::string> current = TRY(find_epub_cover(archive, model.text, package_path));
  if (current) {
    zip::ZipEntryStream stream = TRY(archive.open_entry(*current));
    // The book's own cover may be the library's already (a book imported with its cover):
    // then nothing changes.
    auto same = stream.holds(image);
    if (!same.ok()) return fail(CoreError::io(std::move(same).error().text));
    if (*same) return std::optional<EpubCover>();
  }
  std::optional<ImageType> type = image_type(image);
  if (!type) return fail(CoreError::invalid("EPUB covers must be JPEG, PNG or GIF"));

  if (current) {
    if (const PackageItem* item = find_item_by_entry(model, package_path, *current)) {
      if (item->media_type == "image/svg+xml") return fail(CoreError::invalid("the EPUB's own cover is a drawing"));
      if (item->media_type.starts_with("image/")) {
        if (item->media_type != type->media_type)
          push_edit(model, {item->start, item->end, retyped_item_tag(*item, type->media_type)});
        return std::optional<EpubCover>(EpubCover{*current, std::move(image)});
      }
      // An XHTML cover page or an item without a type: the page stays as it is and a
      // new image item becomes the cover.
    }
  }

  if (model.manifest_end == 0) return fail(CoreError::invalid("the EPUB has no list of files"));
  std::vector<size_t> cover_metas = cover_meta_children(model);
  std::string id = unique_id(model.text, "kesta-cover");
  const std::string& prefix = model.metadata_prefix;
  std::string folder = opf_folder(package_path);
  std::string file_name = id + "." + std::string(type->extension);
  for (int n = 2; archive.contains(folder + file_name); ++n)
    file_name = id + "-" + std::to_string(n) + "." + std::string(type->extension);

  replace_children(model, cover_metas, {"<" + prefix + "meta name=\"cover\" content=\"" + id + "\"/>"});
  std::string properties = model.version3 ? " properties=\"cover-image\"" : "";
  push_edit(model, {model.manifest_end, model.manifest_end,
                    "<" + prefix + "item id=\"" + id + "\" href=\"" + file_name + "\" media-type=\"" +
                        std::string(type->media_type) + "\"" + properties + "/>\n"});
  return std::optional<EpubCover>(EpubCover{folder + file_name, std::move(image)});
}

}  // namespace kesta::epub
