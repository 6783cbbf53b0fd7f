/*
 * Builds the shared library through the script fixture at most once per process, in a
 * function-local static, and hands out recursive copies of it.
 */
#include "tests/support/calibre_library.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/script_fixture.h"

namespace kesta::test {
namespace fs = std::filesystem;

const fs::path& shared_calibre_library() {
  static const fs::path library = script_fixture("make_calibre_library.sh", "metadata.db");
  return library;
}

fs::path copy_calibre_library(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  // Without an overwrite option a file already present in the destination is an error. A parent
  // folder that could not be made shows up here too.
  fs::copy(shared_calibre_library(), destination, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "cannot copy the calibre library to %s: %s\n", destination.c_str(), ec.message().c_str());
    std::abort();
  }
  return destination;
}

}  // namespace kesta::test
