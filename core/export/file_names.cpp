#include "core/export/file_names.h"

namespace kesta {

std::string short_extension(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "jpg";
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 5) return "jpg";
  std::string out;
  for (char c : extension) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else
      return "jpg";
  }
  return out;
}

}  // namespace kesta
