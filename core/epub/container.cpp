/*
 * Scans the container entry's XML events for a rootfile element and returns the first full-path
 * attribute that parses, copied out of the text, which lives only as long as the call.
 */
#include "core/epub/container.h"

#include "core/epub/entry_text.h"
#include "core/xml/xml_reader.h"

namespace kesta::epub {

CoreResult<std::string> read_container(const zip::ZipReader& archive) {
  std::string text = TRY(read_text_entry(archive, "META-INF/container.xml"));
  xml::XmlReader reader(text);
  while (true) {
    xml::Event event = TRY(reader.next());
    if (event.kind == xml::EventKind::Eof) break;
    // Only the unprefixed name counts: a prefixed ocf:rootfile is passed over.
    if ((event.kind != xml::EventKind::Start && event.kind != xml::EventKind::Empty) || event.name != "rootfile")
      continue;
    xml::AttributeReader attributes(event.attributes);
    while (auto attribute = attributes.next()) {
      // A rootfile without a usable full-path does not end the search; the next one is tried.
      if (attribute->ok() && attribute->name == "full-path") return std::string(attribute->value);
    }
  }
  return fail(CoreError::invalid("no rootfile in container.xml"));
}

}  // namespace kesta::epub
