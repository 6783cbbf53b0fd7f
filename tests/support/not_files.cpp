/*
 * Builds a table in which each row pairs a function that makes something at a path with one that
 * checks it is still there as made. The checks look at the path with lstat, so a link counts as a
 * link and not as what it points to. The link rows hold their own copy of `outside`, so they can
 * be used after the caller's path is gone.
 */
#include "tests/support/not_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kesta::test {

namespace fs = std::filesystem;

namespace {

// Zero stands for nothing there, or a path that lstat cannot reach; no real file type has that
// value, so callers may compare with it.
mode_t type_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void must(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<NotAFile> not_files(const fs::path& outside) {
  std::vector<NotAFile> rows = {
      {"a FIFO", [](const fs::path& path) { must(::mkfifo(path.c_str(), 0600) == 0, "mkfifo"); },
       [](const fs::path& path) { return type_at(path) == S_IFIFO; }},
      {"a socket",
       [](const fs::path& path) {
         // The socket's node stays in the file system after the descriptor is closed, so what
         // remains is a socket that nobody serves.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         must(fd >= 0, "socket");
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The comparison is strict because strcpy also writes the ending zero: with Linux's 108
         // bytes in sun_path, a path of 107 bytes just fits.
         must(path.native().size() < sizeof address.sun_path, "socket path length");
         std::strcpy(address.sun_path, path.c_str());
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         must(bound, "bind");
       },
       [](const fs::path& path) { return type_at(path) == S_IFSOCK; }},
      {"a folder",
       [](const fs::path& path) {
         fs::create_directory(path);
         // The file inside lets the check notice a folder that was emptied, or removed and made
         // again.
         std::ofstream(path / "kept.txt") << "kept";
       },
       [](const fs::path& path) { return type_at(path) == S_IFDIR && contents(path / "kept.txt") == "kept"; }},
      {"a link to a file elsewhere",
       [outside](const fs::path& path) {
         std::ofstream(outside / "target.txt") << "elsewhere";
         fs::create_symlink(outside / "target.txt", path);
       },
       [outside](const fs::path& path) {
         // The link alone is not enough: a writer that followed it would leave it in place and
         // change the target, which the contents show.
         return type_at(path) == S_IFLNK && fs::read_symlink(path) == outside / "target.txt" &&
                contents(outside / "target.txt") == "elsewhere";
       },
       true},
      {"a link to a folder elsewhere",
       [outside](const fs::path& path) {
         // The target folder starts empty and must stay so; a file written through the link would
         // make the check fail.
         fs::create_directories(outside / "target-folder");
         fs::create_directory_symlink(outside / "target-folder", path);
       },
       [outside](const fs::path& path) { return type_at(path) == S_IFLNK && fs::is_empty(outside / "target-folder"); }},
      {"a link to a FIFO elsewhere",
       [outside](const fs::path& path) {
         // Rows made at several paths share this one target, and mkfifo refuses a name that
         // exists, so it is made only the first time.
         if (type_at(outside / "target-fifo") == 0)
           must(::mkfifo((outside / "target-fifo").c_str(), 0600) == 0, "mkfifo");
         fs::create_symlink(outside / "target-fifo", path);
       },
       [outside](const fs::path& path) {
         return type_at(path) == S_IFLNK && type_at(outside / "target-fifo") == S_IFIFO;
       }},
      {"a link to nothing", [outside](const fs::path& path) { fs::create_symlink(outside / "nothing-here", path); },
       [outside](const fs::path& path) {
         // The target must still be absent, since opening the link for writing could have created
         // it.
         return type_at(path) == S_IFLNK && fs::read_symlink(path) == outside / "nothing-here" &&
                type_at(outside / "nothing-here") == 0;
       },
       false, true},
  };
  if (::geteuid() == 0) {
    rows.push_back(
        {"a character device",
         [](const fs::path& path) { must(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0, "mknod"); },
         [](const fs::path& path) {
           struct stat info {};
           // st_rdev holds the device's own numbers, so another device put in its place is noticed
           // as well.
           return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 5);
         }});
  }
  return rows;
}

}  // namespace kesta::test
