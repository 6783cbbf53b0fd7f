#include "core/files/folder_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <unordered_set>

namespace kesta {

namespace {

constexpr std::uint32_t kNotices = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Disks whose every change passes through this machine's kernel, and so raises a notice:
// ext2/3/4, XFS, Btrfs, F2FS and tmpfs. A network share changed by another machine
// raises none here, and kinds not tried are not relied on.
bool notices_every_change(const struct statfs& disk) {
  switch (static_cast<unsigned long>(disk.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

bool same_folder(const std::string& path, unsigned long long device, unsigned long long inode) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == device && info.st_ino == inode;
}

}  // namespace

FolderWatch::FolderWatch(const std::vector<std::string>& folders) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  lost_ = fd_ < 0;
  for (const std::string& path : folders) {
    if (lost_) break;
    struct statfs disk {};
    struct stat before {};
    if (::statfs(path.c_str(), &disk) != 0 || !notices_every_change(disk) || ::stat(path.c_str(), &before) != 0) {
      lost_ = true;
      break;
    }
    int descriptor = ::inotify_add_watch(fd_, path.c_str(), kNotices);
    // The folder the path names after the watch began is the one watched.
    if (descriptor < 0 || !same_folder(path, before.st_dev, before.st_ino)) {
      lost_ = true;
      break;
    }
    folders_.push_back(Folder{descriptor, path, before.st_dev, before.st_ino});
  }
  if (lost_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::string>> FolderWatch::changed() {
  std::unordered_set<std::string> names;
  alignas(struct inotify_event) char buffer[16 * 1024];
  while (!lost_) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) {
      lost_ = true;
      break;
    }
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      // The queue overflowed, or a folder was removed, moved or unmounted.
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        lost_ = true;
        break;
      }
      if (event->len == 0) continue;
      for (const Folder& folder : folders_)
        if (folder.descriptor == event->wd) names.insert(folder.path + "/" + event->name);
    }
  }
  // A folder above a watched one moved: the path now names another folder.
  for (const Folder& folder : folders_)
    if (!lost_ && !same_folder(folder.path, folder.device, folder.inode)) lost_ = true;
  if (lost_) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return std::nullopt;
  }
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace kesta
