/*
 * Decodes the list_books filter; the order of the calls sets which position of an array fills
 * which field.
 */
#include "app/commands/library_filter_arg.h"

namespace kesta {

CoreResult<void> decode(JsonValue value, Filter& out) {
  return RecordReader("Filter")
      .optional("query", out.query)
      .optional("author", out.author)
      .optional("series", out.series)
      .optional("tag", out.tag)
      .required("starred_only", out.starred_only)
      .optional("status", out.status)
      .read(value);
}

}  // namespace kesta
