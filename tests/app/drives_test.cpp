// The drive layer over fake system trees: which mounted volumes count as e-reader drives,
// their names and kinds, finding one again, and ejecting through a scripted ejector and
// through a udisksctl stand-in run as a real child process.
#include "app/platform/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/app/scoped_env.h"
#include "tests/support/fake_drives.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using kesta::test::FakeDrives;
using kesta::test::FakeVolume;

TEST(ReaderDrives, OnlyWritableFatVolumesOnRemovableDevicesCount) {
  // One volume and what the listing should make of it. An empty reader on a listed volume means a
  // drive of unknown kind, which still counts.
  struct Case {
    FakeVolume volume;
    bool listed;
    std::string name;
    std::optional<ReaderKind> reader;
  };
  // Fields not named keep the defaults of FakeVolume. The refused rows mostly carry the label
  // KOBO, so a familiar label can't make up for the wrong file system, a read-only device, a
  // read-only mount or a fixed disk. The type is compared exactly, hence VFAT in capitals is
  // refused. Without a label the name comes from the mount folder, as for "my reader"; with one
  // the label wins, as for the volume mounted at "x".
  const Case cases[] = {
      {{.mount_name = "KOBOeReader", .label = "KOBOeReader"}, true, "KOBOeReader", ReaderKind::kobo},
      {{.mount_name = "PB626", .fs_type = "exfat", .label = "PB626"}, true, "PB626", ReaderKind::pocketbook},
      {{.mount_name = "PB 740", .fs_type = "msdos", .label = "PB 740"}, true, "PB 740", ReaderKind::pocketbook},
      {{.mount_name = "stick", .fs_type = "ntfs3", .label = "KOBO"}, false, "", {}},
      {{.mount_name = "upper", .fs_type = "VFAT", .label = "KOBO"}, false, "", {}},
      {{.mount_name = "locked", .label = "KOBO", .read_only = true}, false, "", {}},
      {{.mount_name = "ro-mount", .label = "KOBO", .mount_options = "ro,nosuid"}, false, "", {}},
      {{.mount_name = "inside", .label = "KOBO", .removable = false}, false, "", {}},
      {{.mount_name = "my reader"}, true, "my reader", {}},
      {{.mount_name = "x", .label = "tolino shine", .label_in_udev = false}, true, "tolino shine", ReaderKind::tolino},
      {{.mount_name = "Kindle", .label = "Kindle", .partition = false}, true, "Kindle", {}},
      {{.mount_name = "e", .label = "Été 2"}, true, "Été 2", {}},
  };
  for (const Case& c : cases) {
    FakeDrives drives;
    // Present in each tree, so the expected counts of none or one also show that the system's own
    // mount is left out.
    drives.add_system_mount();
    const fs::path mount = drives.add(c.volume);
    const std::vector<ReaderDrive> listed = list_reader_drives(DriveRoots::under(drives.root()));
    if (!c.listed) {
      EXPECT_TRUE(listed.empty()) << c.volume.mount_name;
      continue;
    }
    // Stops the test here on a wrong count, because the lines below read the first element.
    ASSERT_EQ(listed.size(), 1u) << c.volume.mount_name;
    EXPECT_EQ(listed[0].path, mount.string());
    EXPECT_EQ(listed[0].name, c.name);
    EXPECT_EQ(listed[0].reader, c.reader) << c.volume.mount_name;
    // A volume without a partition table sits on the disk itself, so device and disk are then the
    // same. Ejecting needs both: it unmounts the device and powers off the disk.
    EXPECT_EQ(listed[0].device, c.volume.partition ? "/dev/sdb1" : "/dev/sdb");
    EXPECT_EQ(listed[0].disk, "/dev/sdb");
  }
}

TEST(ReaderDrives, KindsAreGuessedFromTheLabel) {
  const std::pair<std::string, std::optional<ReaderKind>> labels[] = {
      {"KOBOeReader", ReaderKind::kobo},
      {"PB626", ReaderKind::pocketbook},
      {"PB 740", ReaderKind::pocketbook},
      {"pb\u00a0\u20037", ReaderKind::pocketbook},
      {"PB", std::nullopt},
      {"PB-740", std::nullopt},
      {"PBX", std::nullopt},
      {"PocketBook", ReaderKind::pocketbook},
      {"My POCKETBOOK", ReaderKind::pocketbook},
      {"my tolino", ReaderKind::tolino},
      {"kobo tolino", ReaderKind::kobo},
      {"Kindle", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, kind] : labels) EXPECT_EQ(reader_kind_from_label(label), kind) << label;
}

TEST(ReaderDrives, MountinfoEscapesAndOrderAndFindingADriveAgain) {
  FakeDrives drives;
  // Added in the order G, D, E, so the expected order D, E, G can't come from the order of the
  // mounts.
  const fs::path g = drives.add({.mount_name = "G reader", .label = "G"});
  // The folder name holds a real backslash followed by "tab", and further on a real tab. mountinfo
  // writes both as octal escapes, \134 and \011, and a space as \040; decoding must happen once
  // only, or the restored backslash would be read as the start of another escape.
  const fs::path d = drives.add({.mount_name = "D\\tab\there", .label = "D"});
  const fs::path e = drives.add({.mount_name = "E", .label = "E"});
  const DriveRoots roots = DriveRoots::under(drives.root());
  const std::vector<ReaderDrive> listed = list_reader_drives(roots);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, d.string());
  EXPECT_EQ(listed[1].path, e.string());
  EXPECT_EQ(listed[2].path, g.string());

  // A trailing slash and a "." in the middle still find the drive, so paths are not compared
  // letter by letter.
  EXPECT_EQ(find_connected_drive(roots, g.string() + "/")->name, "G");
  EXPECT_EQ(find_connected_drive(roots, (drives.root() / "media" / "." / "E").string())->name, "E");
  // A folder that merely contains mounted drives is not a drive itself.
  EXPECT_EQ(find_connected_drive(roots, (drives.root() / "media").string()).error(), kReaderGone);
  // The path was valid a moment ago; the search has to look at the present mounts and not at the
  // earlier list.
  drives.remove(e);
  EXPECT_EQ(find_connected_drive(roots, e.string()).error(), kReaderGone);

  // No mountinfo at all: nothing is listed, nothing fails.
  EXPECT_TRUE(list_reader_drives(DriveRoots::under(drives.root() / "nowhere")).empty());
}

// Stands in for the real ejector with answers fixed in advance: Busy for the first busy_times
// unmounts, then the given outcome for each later one. It counts the calls and keeps the last
// device and disk, so a test can check what was asked and how often.
class ScriptedEjector : public Ejector {
 public:
  ScriptedEjector(int busy_times, Outcome then, bool power_off_works)
      : busy_times_(busy_times), then_(then), power_off_works_(power_off_works) {}
  Outcome unmount(const ReaderDrive& drive) override {
    ++unmounts;
    last_device = drive.device;
    // The count already includes this call: with busy_times 2, calls 1 and 2 are Busy and call 3
    // gets the final outcome.
    return unmounts <= busy_times_ ? Outcome::Busy : then_;
  }
  bool power_off(const ReaderDrive& drive) override {
    ++power_offs;
    last_disk = drive.disk;
    return power_off_works_;
  }
  int unmounts = 0;
  int power_offs = 0;
  std::string last_device;
  std::string last_disk;

 private:
  int busy_times_;
  Outcome then_;
  bool power_off_works_;
};

TEST(ReaderDrives, EjectingRetriesWhileBusyThenPowersTheDiskOff) {
  FakeDrives drives;
  const fs::path mount = drives.add({.mount_name = "KOBOeReader", .label = "KOBOeReader"});
  const DriveRoots roots = DriveRoots::under(drives.root());
  // At most 20 attempts, with a pause of 1 ms so that the busy rows finish quickly.
  const EjectPacing quick{20, std::chrono::milliseconds(1)};
  struct Case {
    int busy;
    Ejector::Outcome then;
    bool power_off;
    bool ok;
    int unmounts;
    int power_offs;
  };
  // With 19 busy answers the 20th attempt succeeds; with 20 the attempts are used up and the disk
  // is never powered off. Failed is not retried: after 2 busy answers the third call ends it. In
  // the last row the unmount works but the power-off doesn't, and that too counts as a failed
  // eject.
  const Case cases[] = {
      {0, Ejector::Outcome::Done, true, true, 1, 1},    {5, Ejector::Outcome::Done, true, true, 6, 1},
      {19, Ejector::Outcome::Done, true, true, 20, 1},  {20, Ejector::Outcome::Done, true, false, 20, 0},
      {2, Ejector::Outcome::Failed, true, false, 3, 0}, {0, Ejector::Outcome::Done, false, false, 1, 1},
  };
  // The ejector changes nothing in the fake tree, so the same drive is there to be found again for
  // each row.
  for (const Case& c : cases) {
    ScriptedEjector ejector(c.busy, c.then, c.power_off);
    auto result = eject_drive(roots, mount.string(), ejector, quick);
    EXPECT_EQ(result.ok(), c.ok) << c.busy;
    if (!c.ok) {
      EXPECT_EQ(result.error(), kEjectFailed);
    }
    EXPECT_EQ(ejector.unmounts, c.unmounts) << c.busy;
    EXPECT_EQ(ejector.power_offs, c.power_offs) << c.busy;
    // The disk is recorded only by a power-off, so without one there is nothing to compare.
    if (c.power_offs) {
      EXPECT_EQ(ejector.last_disk, "/dev/sdb");
    }
  }
  // A path that is no connected drive is answered before the ejector is asked for anything.
  ScriptedEjector untouched(0, Ejector::Outcome::Done, true);
  EXPECT_EQ(eject_drive(roots, (drives.root() / "media" / "other").string(), untouched, quick).error(), kReaderGone);
  EXPECT_EQ(untouched.unmounts, 0);
}

// One attached reader and a shell script in udisksctl's place (KESTA_UDISKSCTL).
struct UdisksStandIn {
  // The order of the members matters: mount and roots are initialized from drives, and script from
  // bin.
  FakeDrives drives;
  const fs::path mount = drives.add({.mount_name = "PB626", .label = "PB626"});
  const DriveRoots roots = DriveRoots::under(drives.root());
  kesta::test::TempFolder bin;
  const fs::path script = bin / "udisksctl";
  kesta::test::ScopedEnv env;

  void install(const std::string& text) {
    kesta::test::write_file(script, text);
    ::chmod(script.c_str(), 0755);
    // Makes the ejector start this script instead of the system's udisksctl. The script has to be
    // executable by then, hence the chmod before it.
    env.set("KESTA_UDISKSCTL", script.string());
  }
};

TEST(ReaderDrives, TheSystemEjectorRunsUdisksctlAndTellsBusyFromFailed) {
  UdisksStandIn stand_in;
  const fs::path& mount = stand_in.mount;
  const DriveRoots& roots = stand_in.roots;
  const kesta::test::TempFolder& bin = stand_in.bin;
  const fs::path log = bin / "calls";
  const fs::path busy_left = bin / "busy-left";
  // Refuses the unmount as busy while busy-left holds a number above 0; fails a power-off
  // when power-off-fails exists.
  stand_in.install(
      "#!/bin/sh\n"
      "echo \"$*\" >> '" +
      log.string() +
      "'\n"
      "if [ \"$1\" = unmount ]; then\n"
      "  n=$(cat '" +
      busy_left.string() +
      "' 2>/dev/null || echo 0)\n"
      "  if [ \"$n\" -gt 0 ]; then echo $((n-1)) > '" +
      busy_left.string() +
      "';\n"
      "    echo 'Error unmounting /dev/sdb1: "
      "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: target is busy' >&2; exit 1; fi\n"
      "  [ -e '" +
      (bin / "unmount-fails").string() +
      "' ] && { echo 'Error: not permitted' >&2; exit 1; }\n"
      "fi\n"
      "if [ \"$1\" = power-off ] && [ -e '" +
      (bin / "power-off-fails").string() +
      "' ]; then exit 1; fi\n"
      "exit 0\n");
  const EjectPacing quick{20, std::chrono::milliseconds(1)};

  // Two refusals, each lowering the number by one, then an unmount that works: three unmount lines
  // in the log before the power-off. The unmount names the partition, the power-off the whole
  // disk.
  kesta::test::write_file(busy_left, "2");
  auto ejector = system_ejector(roots);
  ASSERT_TRUE(eject_drive(roots, mount.string(), *ejector, quick).ok());
  EXPECT_EQ(kesta::test::read_file(log),
            "unmount -b /dev/sdb1 --no-user-interaction\n"
            "unmount -b /dev/sdb1 --no-user-interaction\n"
            "unmount -b /dev/sdb1 --no-user-interaction\n"
            "power-off -b /dev/sdb --no-user-interaction\n");

  // The script appends to its log, so the earlier calls must go before the next comparison; the
  // first new call creates the file again.
  fs::remove(log);
  // busy-left has reached 0, so the unmount now passes and only the power-off fails.
  kesta::test::write_file(bin / "power-off-fails", "");
  EXPECT_EQ(eject_drive(roots, mount.string(), *ejector, quick).error(), kEjectFailed);
  // This refusal doesn't mention DeviceBusy, so it counts as failed: one attempt, and no power-off
  // after it.
  kesta::test::write_file(bin / "unmount-fails", "");
  EXPECT_EQ(eject_drive(roots, mount.string(), *ejector, quick).error(), kEjectFailed);
  EXPECT_EQ(kesta::test::read_file(log),
            "unmount -b /dev/sdb1 --no-user-interaction\n"
            "power-off -b /dev/sdb --no-user-interaction\n"
            "unmount -b /dev/sdb1 --no-user-interaction\n");
}

// A udisksctl that never answers (a card that stopped responding) is ended with what it
// started once its time is up, and the eject fails with the usual sentence.
TEST(ReaderDrives, AUdisksctlThatHangsIsEndedWithinItsTime) {
  UdisksStandIn stand_in;
  const fs::path sleeper = stand_in.bin / "sleeper";
  // The shell starts sleep in the background, notes its process id and waits. Ending the shell
  // alone would leave sleep running, which is what the check at the end looks for.
  stand_in.install("#!/bin/sh\nsleep 1000 &\necho $! > '" + sleeper.string() + "'\nwait\n");
  auto ejector = system_ejector(stand_in.roots, std::chrono::seconds(1));
  const auto started = std::chrono::steady_clock::now();
  auto ejected = eject_drive(stand_in.roots, stand_in.mount.string(), *ejector, {20, std::chrono::milliseconds(1)});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(ejected.ok());
  EXPECT_EQ(ejected.error(), kEjectFailed);
  EXPECT_LT(took, std::chrono::seconds(120));  // far short of the stand-in's 1,000 s
  // The script's own child went with it: once init has reaped it, its id is free.
  const pid_t pid = static_cast<pid_t>(std::stol(kesta::test::read_file(sleeper)));
  bool gone = false;
  // Up to 500 looks 10 ms apart, about 5 seconds, since the process may take a moment to
  // disappear.
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No text means that the process has no entry under /proc any more. State Z after the name in
    // parentheses is a process that has ended but has not been reaped yet, which counts as gone.
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "sleep " << pid << " still runs";
}

}  // namespace
}  // namespace kesta::platform
