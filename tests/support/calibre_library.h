// Real calibre libraries for the import tests, made by Debian's calibre through
// tests/support/make_calibre_library.sh (see there for the books and their values).
// calibre takes seconds, so the library is built once and kept under the build folder,
// keyed by the script's content; test processes running at the same time share one
// build through a file lock. Tests must treat the shared library as read-only and
// copy it when they change it. Any thread; blocks while calibre runs.
#pragma once

#include <filesystem>

namespace kesta::test {

// The folder of the shared calibre library, built on first use. A failed build ends
// the test process with calibre's output on standard error.
const std::filesystem::path& shared_calibre_library();

// A private copy of the shared calibre library in `destination` (created), for tests
// that delete or change its files.
std::filesystem::path copy_calibre_library(const std::filesystem::path& destination);

}  // namespace kesta::test
