/*
 * Runs a shell script once for each content it has and keeps the result in a cache folder that
 * later calls and other processes reuse. The folder's name joins the script's stem to a hash of
 * its bytes. A build goes into a partial folder and is renamed into place under a file lock, so a
 * script that fails halfway never leaves its output under the final name.
 */
#include "tests/support/script_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kesta::test {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void give_up(const std::string& script, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", script.c_str(), why.c_str());
  std::abort();
}

// FNV-1a of the script: a changed script gets a new folder.
std::string content_key(const std::string& script, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) give_up(script, "cannot read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  // Padding keeps the key at 16 digits, so a hash of 255 ends in ff after 14 zeros; the 17th byte
  // is the ending zero.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

}  // namespace

fs::path script_fixture(const std::string& script, const std::string& marker) {
  const fs::path path = fs::path(KESTA_SOURCE_DIR) / "tests" / "support" / script;
  const std::string stem = path.stem().string();
  const fs::path cache = fs::path(KESTA_BINARY_DIR) / "test-cache";
  const fs::path folder = cache / (stem + "-" + content_key(script, path));
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) give_up(script, "cannot create " + cache.string() + ": " + ec.message());

  // One process builds; the others wait on the lock and then find the finished folder.
  const fs::path lock_path = cache / (stem + ".lock");
  // The lock goes by stem, so two contents of one script also wait for each other. O_CLOEXEC keeps
  // the descriptor from the script, whose leftover processes could otherwise hold the lock.
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) give_up(script, "cannot lock " + lock_path.string());
  // This is looked at only once the lock is held, because another process may have finished the
  // build during the wait.
  if (!fs::exists(folder / marker)) {
    const fs::path partial = cache / (stem + "-partial-" + std::to_string(::getpid()));
    fs::remove_all(partial, ec);
    const std::string command = "bash '" + path.string() + "' '" + partial.string() + "'";
    if (std::system(command.c_str()) != 0) give_up(script, "failed: " + command);
    // A folder without the marker may stand here, and a rename onto a folder that is not empty
    // fails.
    fs::remove_all(folder, ec);
    fs::rename(partial, folder, ec);
    if (ec) give_up(script, "cannot move the new folder into place: " + ec.message());
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return folder;
}

}  // namespace kesta::test
