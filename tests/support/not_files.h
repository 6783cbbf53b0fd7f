// Things that stand at a path and are not regular files, for tests of destinations: a
// FIFO, a socket, a character device (as root: a copy of the null device's numbers,
// made in the test's own folder), a folder, and links to a file, to a folder, to a FIFO
// and to nothing. Each row makes its thing at a path and tells afterwards whether it is
// still there, as it was made. For tests; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kesta::test {

struct NotAFile {
  std::string what;
  std::function<void(const std::filesystem::path&)> make;
  std::function<bool(const std::filesystem::path&)> still_there;
  // The link to a regular file: refused where links are never followed (the e-reader,
  // the library's own files), accepted where the user named the destination.
  bool leads_to_a_file = false;
  // The link to nothing: where the user named the destination, the answer says so.
  bool leads_nowhere = false;
};

// The rows; `outside` is a folder where the links' targets are made. The device row is
// left out unless the process may make device nodes.
std::vector<NotAFile> not_files(const std::filesystem::path& outside);

}  // namespace kesta::test
