/*
 * Finds e-readers among the mounted volumes and ejects them. The mount table is parsed into
 * volumes, each is checked for a writable FAT or exFAT file system on a disk that sysfs calls
 * removable, and what passes gets a name, a device and, where the label tells it, a kind. Ejecting
 * runs the same listing again to match the path, then unmounts, retrying while the volume is busy,
 * and powers the disk off only after the unmount succeeded. How the two steps are carried out is
 * left to an Ejector chosen from what the system offers. No list of drives is kept between calls.
 */
#include "app/platform/drives.h"

#include <glib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/platform/child_process.h"
#include "core/files/read_file.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace kesta::platform {

namespace fs = std::filesystem;

namespace {

// The file systems e-readers and their cards are formatted with.
constexpr std::string_view kReaderFileSystems[] = {"vfat", "msdos", "exfat"};

// mountinfo writes space, tab, line feed and backslash as a backslash and three octal digits.
std::string undo_octal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Three more characters must follow, so a backslash near the end stays as it is. Example: \040
    // gives 0, 4 and 0, and (0 << 6) | (4 << 3) | 0 is 32, a space.
    if (text[at] == '\\' && at + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                    text.begin() + static_cast<std::ptrdiff_t>(at) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(((text[at + 1] - '0') << 6) | ((text[at + 2] - '0') << 3) | (text[at + 3] - '0'));
      at += 3;
    } else {
      out += text[at];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev and /dev/disk/by-label write unsafe bytes of a label as "\x" and two hex digits.
std::string undo_hex_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A sequence without two valid hex digits is copied unchanged. In \x20 the digits 2 and 0 give
    // 2 * 16 + 0 = 32, a space.
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x' && hex_value(text[at + 2]) >= 0 &&
        hex_value(text[at + 3]) >= 0) {
      out += static_cast<char>(hex_value(text[at + 2]) * 16 + hex_value(text[at + 3]));
      at += 3;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Compares whole entries between commas: "rw,errors=remount-ro" does not hold "ro", which a plain
// search for the text would find.
bool has_option(std::string_view options, std::string_view wanted) {
  std::size_t at = 0;
  while (at <= options.size()) {
    std::size_t end = options.find(',', at);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

// An unreadable file gives none, which in classify compares unequal to "1" and so counts as not
// removable.
std::optional<std::string> read_trimmed(const fs::path& path) {
  auto bytes = read_system_file(path);
  if (!bytes.ok()) return std::nullopt;
  return std::string(trim(*bytes));
}

std::string device_number(const MountedVolume& volume) {
  return std::to_string(volume.major) + ":" + std::to_string(volume.minor);
}

// The label udev recorded for the device, or the name of its link in /dev/disk/by-label.
std::string volume_label(const DriveRoots& roots, const MountedVolume& volume, const std::string& device_name) {
  // For device 8:17 the record is the file b8:17. The first label line ends the search, even when
  // its value is empty.
  if (auto data = read_system_file(roots.udev_data / ("b" + device_number(volume))); data.ok()) {
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);) {
      constexpr std::string_view kKey = "E:ID_FS_LABEL_ENC=";
      if (line.starts_with(kKey)) return undo_hex_escapes(std::string_view(line).substr(kKey.size()));
    }
  }
  std::error_code error;
  // A link such as ../../sdb1 is matched by its last part. A missing folder sets the error and
  // ends the loop, leaving the label empty.
  for (fs::directory_iterator it(roots.by_label, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const fs::path target = fs::read_symlink(it->path(), ignored);
    if (!ignored && target.filename() == device_name) return undo_hex_escapes(it->path().filename().string());
  }
  return {};
}

std::optional<ReaderDrive> classify(const DriveRoots& roots, const MountedVolume& volume) {
  if (std::find(std::begin(kReaderFileSystems), std::end(kReaderFileSystems), volume.fs_type) ==
      std::end(kReaderFileSystems))
    return std::nullopt;
  if (volume.read_only) return std::nullopt;
  const fs::path block = roots.sys / "dev" / "block" / device_number(volume);
  std::error_code error;
  // The entry sys/dev/block/8:17 is a link into the device tree, so canonical follows it before
  // taking "..": from .../sdb/sdb1 the disk is .../sdb, where shortening the text alone would give
  // sys/dev/block.
  const bool partition = fs::exists(block / "partition", error);
  // A partition's own folder has no "removable"; its disk's (the parent folder) does.
  const fs::path disk_folder = fs::canonical(partition ? block / ".." : block, error);
  if (error) return std::nullopt;
  if (read_trimmed(disk_folder / "removable") != "1") return std::nullopt;
  const fs::path device_folder = fs::canonical(block, error);
  if (error) return std::nullopt;

  ReaderDrive drive;
  drive.path = volume.mount_point;
  const std::string device_name = device_folder.filename().string();
  // A source that is not a /dev/ path is replaced by the kernel's name for the device. On an
  // unpartitioned disk the device folder and the disk folder are the same.
  drive.device = volume.source.starts_with("/dev/") ? volume.source : "/dev/" + device_name;
  drive.disk = "/dev/" + disk_folder.filename().string();
  drive.name = volume_label(roots, volume, device_name);
  // With no label, a volume at /media/user/CARD is called CARD; only a path with no last part,
  // such as /, is used whole.
  if (drive.name.empty()) drive.name = fs::path(volume.mount_point).filename().string();
  if (drive.name.empty()) drive.name = volume.mount_point;
  drive.reader = reader_kind_from_label(drive.name);
  return drive;
}

// Purely textual, with no links resolved: /media/x/../CARD/ becomes /media/CARD, while the size
// test keeps / itself from becoming empty.
std::string comparable_path(std::string_view path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// ---- ejectors ----------------------------------------------------------------------

class UdisksEjector : public Ejector {
 public:
  UdisksEjector(std::string program, std::chrono::milliseconds limit) : program_(std::move(program)), limit_(limit) {}

  // Only a refusal that names the volume as busy is worth another try; a run that could not start
  // or timed out is Failed, so eject_drive does not repeat it.
  Outcome unmount(const ReaderDrive& drive) override {
    std::optional<ToolRun> run = run_udisksctl({program_, "unmount", "-b", drive.device, "--no-user-interaction"});
    if (run && run->exit_code == 0) return Outcome::Done;
    // udisks names the refusal DeviceBusy; umount's own words are "target is busy".
    if (run &&
        (run->errors.find("DeviceBusy") != std::string::npos || run->errors.find("is busy") != std::string::npos))
      return Outcome::Busy;
    return Outcome::Failed;
  }

  bool power_off(const ReaderDrive& drive) override {
    std::optional<ToolRun> run = run_udisksctl({program_, "power-off", "-b", drive.disk, "--no-user-interaction"});
    return run && run->exit_code == 0;
  }

 private:
  // The run, or nothing when it could not start or did not end in time: the user hears
  // that the e-reader could not be ejected, and standard error says why.
  std::optional<ToolRun> run_udisksctl(const std::vector<std::string>& argv) const {
    Result<ToolRun, std::string> run = run_tool_within(argv, limit_);
    if (run) return std::move(run).value();
    std::fprintf(stderr, "the e-reader was not ejected: %s\n", run.error().c_str());
    std::fflush(stderr);
    return std::nullopt;
  }

  std::string program_;
  std::chrono::milliseconds limit_;
};

// As root on a system without udisks: the unmount system call, then the kernel's switch
// that detaches the disk, which is what powering it off asks of it.
class SystemCallEjector : public Ejector {
 public:
  explicit SystemCallEjector(fs::path sys) : sys_(std::move(sys)) {}

  Outcome unmount(const ReaderDrive& drive) override {
    // Without flags the kernel refuses while files are open, rather than detaching the folder and
    // finishing later.
    if (::umount2(drive.path.c_str(), 0) == 0) return Outcome::Done;
    return errno == EBUSY ? Outcome::Busy : Outcome::Failed;
  }

  bool power_off(const ReaderDrive& drive) override {
    const std::string disk = fs::path(drive.disk).filename().string();
    // For /dev/sdb this is sys/block/sdb/device/delete. The flush brings a write error out before
    // the stream's state is read as the answer; a failed open shows there too.
    std::ofstream deleter(sys_ / "block" / disk / "device" / "delete");
    deleter << "1\n";
    deleter.flush();
    return static_cast<bool>(deleter);
  }

 private:
  fs::path sys_;
};

class UnavailableEjector : public Ejector {
 public:
  Outcome unmount(const ReaderDrive&) override { return Outcome::Failed; }
  bool power_off(const ReaderDrive&) override { return false; }
};

}  // namespace

DriveRoots DriveRoots::under(const fs::path& root) {
  return {root / "proc" / "self" / "mountinfo", root / "sys", root / "run" / "udev" / "data",
          root / "dev" / "disk" / "by-label"};
}

DriveRoots DriveRoots::from_environment() {
  const char* root = std::getenv("KESTA_DRIVE_ROOT");
  if (root && *root) return under(root);
  return {};
}

std::vector<MountedVolume> parse_mountinfo(std::string_view text) {
  std::vector<MountedVolume> volumes;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = split_fields(text.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Six fields must stand before the dash and three after it, which makes every index used below
    // valid. The number of optional fields varies, so the last ones are counted from the dash.
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4 || dash - fields.begin() < 6) continue;
    MountedVolume volume;
    const std::string_view numbers = fields[2];
    const std::size_t colon = numbers.find(':');
    if (colon == std::string_view::npos) continue;
    try {
      volume.major = static_cast<unsigned>(std::stoul(std::string(numbers.substr(0, colon))));
      volume.minor = static_cast<unsigned>(std::stoul(std::string(numbers.substr(colon + 1))));
    } catch (...) {
      continue;
    }
    volume.mount_point = undo_octal_escapes(fields[4]);
    volume.fs_type = std::string(dash[1]);
    volume.source = undo_octal_escapes(dash[2]);
    // A mount can be read-only by itself or through its file system, so both option lists are
    // asked.
    volume.read_only = has_option(fields[5], "ro") || has_option(dash[3], "ro");
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::optional<ReaderKind> reader_kind_from_label(std::string_view label) {
  const std::string lower = to_lower(label);
  if (lower.find("kobo") != std::string::npos) return ReaderKind::kobo;
  if (lower.find("pocketbook") != std::string::npos) return ReaderKind::pocketbook;
  // The letters pb count only when a digit is the next character after optional white space: "PB
  // 632" is a pocketbook, "pbooks" goes on to the last test.
  if (lower.starts_with("pb")) {
    std::size_t at = 2;
    while (at < lower.size()) {
      std::size_t next = at;
      const char32_t c = next_utf8(lower, next);
      if (!is_white_space(c)) {
        if (c >= U'0' && c <= U'9') return ReaderKind::pocketbook;
        break;
      }
      at = next;
    }
  }
  if (lower.find("tolino") != std::string::npos) return ReaderKind::tolino;
  return std::nullopt;
}

std::vector<ReaderDrive> list_reader_drives(const DriveRoots& roots) {
  auto text = read_system_file(roots.mountinfo);
  if (!text.ok()) return {};
  std::vector<ReaderDrive> drives;
  for (const MountedVolume& volume : parse_mountinfo(*text))
    if (auto drive = classify(roots, volume)) drives.push_back(std::move(*drive));
  // Sorting by path makes the choice of the first mount folder below the same whatever the order
  // of the mount table.
  std::stable_sort(drives.begin(), drives.end(),
                   [](const ReaderDrive& a, const ReaderDrive& b) { return a.path < b.path; });
  // A device mounted in two places is one reader: its first mount folder stands for it.
  std::set<std::string> devices;
  std::vector<ReaderDrive> unique;
  for (ReaderDrive& drive : drives)
    if (devices.insert(drive.device).second) unique.push_back(std::move(drive));
  return unique;
}

// Listing afresh means a path is accepted only while it belongs to a mounted drive that passes
// classify; anything else gets kReaderGone.
Result<ReaderDrive, std::string> find_connected_drive(const DriveRoots& roots, std::string_view path) {
  const std::string wanted = comparable_path(path);
  for (ReaderDrive& drive : list_reader_drives(roots))
    if (comparable_path(drive.path) == wanted) return std::move(drive);
  return fail(std::string(kReaderGone));
}

// Tried in order: the program named by the variable, udisksctl on PATH, the system calls when
// running as root, and last an ejector that refuses. The named program is not checked here; if it
// cannot start, the eject fails.
std::unique_ptr<Ejector> system_ejector(const DriveRoots& roots, std::chrono::milliseconds limit) {
  if (const char* program = std::getenv("KESTA_UDISKSCTL"); program && *program)
    return std::make_unique<UdisksEjector>(program, limit);
  if (gchar* found = g_find_program_in_path("udisksctl")) {
    std::string program = found;
    g_free(found);
    return std::make_unique<UdisksEjector>(std::move(program), limit);
  }
  if (::geteuid() == 0) return std::make_unique<SystemCallEjector>(roots.sys);
  return std::make_unique<UnavailableEjector>();
}

Result<void, std::string> eject_drive(const DriveRoots& roots, std::string_view path, Ejector& ejector,
                                      EjectPacing pacing) {
  ReaderDrive drive = TRY(find_connected_drive(roots, path));
  for (int attempt = 1;; ++attempt) {
    const Ejector::Outcome outcome = ejector.unmount(drive);
    if (outcome == Ejector::Outcome::Done) break;
    // With 3 attempts a busy volume is tried three times with two waits between; the last refusal
    // returns without sleeping.
    if (outcome == Ejector::Outcome::Failed || attempt >= pacing.attempts) return fail(std::string(kEjectFailed));
    std::this_thread::sleep_for(pacing.wait);
  }
  if (!ejector.power_off(drive)) return fail(std::string(kEjectFailed));
  return {};
}

}  // namespace kesta::platform
