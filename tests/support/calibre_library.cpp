#include "tests/support/calibre_library.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

namespace kesta::test {
namespace fs = std::filesystem;

namespace {

const char* const kScript = KESTA_SOURCE_DIR "/tests/support/make_calibre_library.sh";

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "calibre test library: %s\n", why.c_str());
  std::abort();
}

// FNV-1a of the script: a changed script gets a new library.
std::string script_key() {
  std::ifstream in(kScript, std::ios::binary);
  if (!in) give_up(std::string("cannot read ") + kScript);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

fs::path build_or_reuse() {
  const fs::path cache = fs::path(KESTA_BINARY_DIR) / "test-cache";
  const fs::path library = cache / ("calibre-library-" + script_key());
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) give_up("cannot create " + cache.string() + ": " + ec.message());

  // One process builds; the others wait on the lock and then find the finished folder.
  const fs::path lock_path = cache / "calibre-library.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) give_up("cannot lock " + lock_path.string());
  if (!fs::exists(library / "metadata.db")) {
    const fs::path partial = cache / ("calibre-library-partial-" + std::to_string(::getpid()));
    fs::remove_all(partial, ec);
    const std::string command = "bash '" + std::string(kScript) + "' '" + partial.string() + "'";
    if (std::system(command.c_str()) != 0) give_up("calibre failed: " + command);
    fs::remove_all(library, ec);
    fs::rename(partial, library, ec);
    if (ec) give_up("cannot move the new library into place: " + ec.message());
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return library;
}

}  // namespace

const fs::path& shared_calibre_library() {
  static const fs::path library = build_or_reuse();
  return library;
}

fs::path copy_calibre_library(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  fs::copy(shared_calibre_library(), destination, fs::copy_options::recursive, ec);
  if (ec) give_up("cannot copy the library to " + destination.string() + ": " + ec.message());
  return destination;
}

}  // namespace kesta::test
