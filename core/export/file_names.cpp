#include "core/export/file_names.h"

#include "core/text/ascii.h"

namespace kesta {

std::string short_extension(std::string_view path) {
  std::optional<std::string_view> extension = file_extension(stored_file_name(path));
  if (!extension || extension->empty() || extension->size() > 5) return "jpg";
  for (char c : *extension)
    if (!is_ascii_alnum(c)) return "jpg";
  return ascii_lower(*extension);
}

}  // namespace kesta
