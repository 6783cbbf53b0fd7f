// Small EPUB files for import tests: a container, a package document with title,
// authors and language, one chapter, optionally a cover image and a rights file that
// marks the book as DRM-protected. Built with the test ZIP builder. One thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::test {

struct SmallEpub {
  std::string title = "A Small Book";
  std::vector<std::string> authors;
  std::optional<std::string> language;
  std::vector<std::string> identifiers;   // dc:identifier texts
  std::optional<std::string> cover_jpeg;  // bytes of cover.jpg, declared as the cover
  bool drm = false;                       // adds META-INF/rights.xml
  std::string body = "Some text.";        // vary it to vary the file's content
};

std::string small_epub_bytes(const SmallEpub& epub);
void write_small_epub(const std::filesystem::path& path, const SmallEpub& epub);

}  // namespace kesta::test
