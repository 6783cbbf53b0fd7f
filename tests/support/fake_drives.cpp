/*
 * Keeps the mount table as text in lines_ and rewrites the whole mountinfo file after each change.
 * Adding a volume also creates its sysfs folders, a label record and a real mount folder, all tied
 * together by one major:minor pair. Removing a volume changes the table alone, so its folders and
 * label record stay behind.
 */
#include "tests/support/fake_drives.h"

#include <cstdio>
#include <sstream>

namespace kesta::test {

namespace fs = std::filesystem;

FakeDrives::FakeDrives() {
  fs::create_directories(root() / "proc" / "self");
  fs::create_directories(root() / "sys" / "dev" / "block");
  fs::create_directories(root() / "run" / "udev" / "data");
  fs::create_directories(root() / "dev" / "disk" / "by-label");
  fs::create_directories(root() / "media");
  write_mountinfo();
}

// mountinfo separates its fields by blanks, so blanks, tabs, newlines and the backslash itself are
// written as three octal digits: "MY DISK" becomes "MY\040DISK".
std::string FakeDrives::escape_octal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned char>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// udev's safe form of a label: bytes outside plain ASCII letters, digits and a few
// marks become \xNN.
std::string escape_hex(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes from 0x80 up are kept, so UTF-8 letters survive. A blank becomes \x20 and a slash
    // \x2f, which lets the result serve as a single file name for the by-label link.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

}  // namespace

fs::path FakeDrives::add(const FakeVolume& volume) {
  // Numbers start at 1 and are not reused after a removal. The first volume is on sdb, and the
  // single letter lasts up to 25 volumes.
  const int n = ++next_;
  const std::string disk = "sd" + std::string(1, static_cast<char>('a' + n));
  const std::string device = volume.partition ? disk + "1" : disk;
  const unsigned major = 8;
  // Each disk takes 16 minor numbers, the first for the disk itself: volume 1 is 8:16 as a whole
  // disk and 8:17 as partition sdb1.
  const unsigned minor = static_cast<unsigned>(16 * n + (volume.partition ? 1 : 0));
  const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);

  const fs::path disk_folder = root() / "sys" / "devices" / "usb" / disk;
  const fs::path device_folder = volume.partition ? disk_folder / device : disk_folder;
  fs::create_directories(device_folder);
  // The removable flag belongs to the disk's folder, even when the volume is a partition; for a
  // partition it is one level above the device folder.
  write_file(disk_folder / "removable", volume.removable ? "1\n" : "0\n");
  if (volume.partition) write_file(device_folder / "partition", "1\n");
  // The target is relative to the link's own folder, sys/dev/block, so it stays inside the fake
  // tree: "../../devices/usb/sdb/sdb1" leads to sys/devices/usb/sdb/sdb1.
  fs::create_directory_symlink(fs::path("..") / ".." / "devices" / "usb" / disk / (volume.partition ? device : ""),
                               root() / "sys" / "dev" / "block" / numbers);
  if (!volume.label.empty()) {
    if (volume.label_in_udev) {
      // The plain label is a fixed "x" that differs from the encoded one, so a reader that takes
      // the wrong field is noticed.
      write_file(root() / "run" / "udev" / "data" / ("b" + numbers),
                 "S:disk/by-uuid/1234\nE:ID_FS_TYPE=" + volume.fs_type +
                     "\nE:ID_FS_LABEL=x\nE:ID_FS_LABEL_ENC=" + escape_hex(volume.label) + "\n");
    } else {
      // Only the link's name and target carry information; no device file is created under dev, so
      // the link dangles.
      fs::create_symlink(fs::path("..") / ".." / device,
                         root() / "dev" / "disk" / "by-label" / escape_hex(volume.label));
    }
  }
  const fs::path mount = root() / "media" / volume.mount_name;
  fs::create_directories(mount);
  std::ostringstream line;
  // The lone "-" ends the optional fields, here "shared:n"; file system type, source and
  // superblock options follow it. The read_only flag sets just the superblock's ro or rw, while
  // the mount's own options come from mount_options.
  line << (100 + n) << " 1 " << numbers << " / " << escape_octal(mount.string()) << " " << volume.mount_options
       << " shared:" << n << " - " << volume.fs_type << " /dev/" << device << " " << (volume.read_only ? "ro" : "rw")
       << ",fmask=0022,dmask=0022\n";
  lines_ += line.str();
  write_mountinfo();
  return mount;
}

void FakeDrives::add_system_mount() {
  lines_ += "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
  write_mountinfo();
}

void FakeDrives::remove(const fs::path& mount_folder) {
  std::istringstream in(lines_);
  std::string kept;
  // The path is escaped as it was when added, and the blanks around it demand a whole field:
  // removing ".../media/KINDLE" leaves ".../media/KINDLE2" in place.
  const std::string wanted = " " + escape_octal(mount_folder.string()) + " ";
  for (std::string line; std::getline(in, line);)
    if (line.find(wanted) == std::string::npos) kept += line + "\n";
  lines_ = kept;
  write_mountinfo();
}

void FakeDrives::write_mountinfo() { write_file(root() / "proc" / "self" / "mountinfo", lines_); }

}  // namespace kesta::test
