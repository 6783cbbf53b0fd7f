// A watch on a few folders that says which of their entries may have changed since it
// was last asked: a file written, created, removed, moved in or out, or its attributes
// (size, modification time) changed. It rests on the kernel's file-change notices
// (inotify), which see every change made on this machine to a folder on a local disk.
// Whatever they may miss makes the watch lost, and its owner then looks at every file
// itself: a folder on a network share or of an unknown kind, more notices than the
// kernel queues, a watched folder removed, moved or no longer the one its path names.
// One owner, who calls it under its own lock; not for several threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kesta {

class FolderWatch {
 public:
  // Watches the entries of each folder from now on (not what lies in their sub-folders).
  // Lost from the start when one of them cannot be watched.
  explicit FolderWatch(const std::vector<std::string>& folders);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The paths ("{folder}/{name}", the folder as given) of the entries changed since the
  // watch began or was last asked, each once, in no order; none once the watch is lost
  // (it stays lost).
  std::optional<std::vector<std::string>> changed();
  bool lost() const { return lost_; }

 private:
  struct Folder {
    int descriptor = -1;
    std::string path;
    unsigned long long device = 0;
    unsigned long long inode = 0;
  };
  bool lost_ = false;
  int fd_ = -1;
  std::vector<Folder> folders_;
};

}  // namespace kesta
