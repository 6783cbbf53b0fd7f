// The page's files, embedded in the program when it is built (cmake/EmbedPage.cmake
// generates their table from page/dist). Read-only constants; any thread.
#pragma once

#include <span>
#include <string_view>

namespace kesta::platform {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::string_view mime;  // "text/html", "text/javascript", …
  std::string_view bytes;
};

// Every embedded file of the page, in path order.
std::span<const PageFile> embedded_page_files();
// True when the build found no built page and embedded the stand-in page.
bool embedded_page_is_placeholder();

}  // namespace kesta::platform
