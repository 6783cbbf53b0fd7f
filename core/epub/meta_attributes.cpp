/*
 * Walks the attributes of one tag, picks the field for each by its local name and stores the
 * decoded value there.
 */
#include "core/epub/meta_attributes.h"

#include "core/text/utf8.h"
#include "core/xml/xml_reader.h"

namespace kesta::epub {

MetaAttributes read_meta_attributes(std::string_view attribute_text) {
  MetaAttributes out;
  xml::AttributeReader reader(attribute_text);
  while (auto a = reader.next()) {
    if (!a->ok()) continue;
    std::string_view local = a->local_name();
    // A name outside the six gives null and is skipped.
    std::optional<std::string>* field = local == "id"         ? &out.id
                                        : local == "role"     ? &out.role
                                        : local == "name"     ? &out.name
                                        : local == "content"  ? &out.content
                                        : local == "property" ? &out.property
                                        : local == "refines"  ? &out.refines
                                                              : nullptr;
    // An empty value still sets the field, so callers can tell id="" from no id at all.
    if (field) *field = lossy_utf8(xml::unescape_or_raw(a->value));
  }
  return out;
}

}  // namespace kesta::epub
