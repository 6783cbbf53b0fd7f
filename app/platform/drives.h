// Removable drives that may be e-readers, found the way Linux reports them: mounted
// volumes from mountinfo, whether their device is removable from sysfs, their label from
// udev's data (or /dev/disk/by-label), and ejecting one through udisks2.
//
// Only FAT and exFAT volumes on removable devices that are mounted writable count: that is
// how e-readers and their memory cards show up. The places read are injectable
// (DriveRoots), so tests build whole fake trees; nothing is remembered between calls.
// Blocking file reads and child processes: any thread except the window's.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/ereader/kindle_settings.h"

namespace kesta::platform {

// Where the system's answers are read. The defaults are the live system's; the program
// takes others from KESTA_DRIVE_ROOT (a folder holding proc/self/mountinfo, sys/,
// run/udev/data/ and dev/disk/by-label/) for its end-to-end tests.
struct DriveRoots {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sys = "/sys";
  std::filesystem::path udev_data = "/run/udev/data";
  std::filesystem::path by_label = "/dev/disk/by-label";

  // Every place under one folder, laid out as on the system.
  static DriveRoots under(const std::filesystem::path& root);
  // The live system's, or those under KESTA_DRIVE_ROOT when it is set.
  static DriveRoots from_environment();
};

// One mounted volume as a mountinfo line describes it.
struct MountedVolume {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;  // octal escapes undone
  std::string fs_type;
  std::string source;  // the device, e.g. /dev/sdb1
  bool read_only = false;
};

// The lines of a mountinfo text; a line that does not parse is left out.
std::vector<MountedVolume> parse_mountinfo(std::string_view text);

// An attached volume that may be an e-reader: `path` is its mount folder, `name` its label
// (or the mount folder's name when it has none), `reader` the kind its label suggests.
struct ReaderDrive {
  std::string path;
  std::string name;
  std::optional<ReaderKind> reader;
  // Where it is attached, for ejecting: the partition's device and the whole disk's.
  std::string device;
  std::string disk;

  bool operator==(const ReaderDrive&) const = default;
};

// The kind a volume label suggests: "kobo" anywhere gives kobo; "pocketbook" anywhere, or
// "pb" at the start followed by optional blanks and a digit, pocketbook; "tolino" anywhere,
// tolino; compared in lower case. Nothing else is guessed: a Kindle's label is "Kindle"
// but it takes no books by cable here.
std::optional<ReaderKind> reader_kind_from_label(std::string_view label);

// The qualifying volumes, ordered by mount folder, one per device. Never fails: a volume
// whose facts cannot be read is left out.
std::vector<ReaderDrive> list_reader_drives(const DriveRoots& roots);

inline constexpr std::string_view kReaderGone = "The e-reader is no longer connected";

// The listed drive whose mount folder is `path` (compared as paths: a trailing slash or
// a "." component does not matter); otherwise kReaderGone.
Result<ReaderDrive, std::string> find_connected_drive(const DriveRoots& roots, std::string_view path);

// ---- ejecting -------------------------------------------------------------------

// The steps of ejecting, so that tests can script them.
class Ejector {
 public:
  enum class Outcome { Done, Busy, Failed };
  virtual ~Ejector() = default;
  virtual Outcome unmount(const ReaderDrive& drive) = 0;
  virtual bool power_off(const ReaderDrive& drive) = 0;
};

// How long one run of udisksctl may take: an unmount flushes what is still to be written
// to the card, which takes seconds; a device that stops answering must not hold the
// command for ever.
inline constexpr std::chrono::milliseconds kUdisksTimeLimit{30'000};

// udisks2's udisksctl (KESTA_UDISKSCTL names another program of the same interface), each
// run ended after `limit` (a step that did not end in time failed); or, as root with no
// udisksctl at all, umount2 and the disk's sysfs delete switch.
std::unique_ptr<Ejector> system_ejector(const DriveRoots& roots, std::chrono::milliseconds limit = kUdisksTimeLimit);

inline constexpr std::string_view kEjectFailed =
    "The e-reader could not be ejected. Close other programs that use it, and eject it in the file manager";

struct EjectPacing {
  int attempts = 20;
  std::chrono::milliseconds wait{250};
};

// Confirms the drive, unmounts it (tried again while it is busy, up to the pacing's
// attempts with its wait between them), then powers the disk off. Errors: kReaderGone for
// a drive no longer listed, kEjectFailed for every failure after that.
Result<void, std::string> eject_drive(const DriveRoots& roots, std::string_view path, Ejector& ejector,
                                      EjectPacing pacing = {});

}  // namespace kesta::platform
