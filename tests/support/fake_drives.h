// A fake system tree of attached drives, laid out as Linux reports them (mountinfo,
// sysfs, udev data, /dev/disk/by-label) under one folder, with a real, writable mount
// folder for each volume. For tests of the drive layer: the program reads it instead of
// the live system when KESTA_DRIVE_ROOT names its root. One thread.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace kesta::test {

struct FakeVolume {
  std::string mount_name;  // the mount folder's name under <root>/media
  std::string fs_type = "vfat";
  std::string label;          // empty: none recorded
  bool label_in_udev = true;  // else only as a /dev/disk/by-label link
  bool removable = true;
  bool read_only = false;
  bool partition = true;  // a partition of a disk, or a whole disk
  std::string mount_options = "rw,nosuid,nodev,relatime";
};

class FakeDrives {
 public:
  FakeDrives();
  const std::filesystem::path& root() const { return temp_.path(); }

  // Adds a mounted volume (each on a disk of its own) and answers its mount folder.
  std::filesystem::path add(const FakeVolume& volume);
  // A mountinfo line for a file system nobody would copy to (the root's).
  void add_system_mount();
  // Takes a volume's line out of mountinfo, as when it is unmounted or pulled out.
  void remove(const std::filesystem::path& mount_folder);

  static std::string escape_octal(const std::string& text);

 private:
  void write_mountinfo();
  TempFolder temp_;
  std::string lines_;
  int next_ = 0;
};

}  // namespace kesta::test
