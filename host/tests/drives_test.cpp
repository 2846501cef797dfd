/*
 * Checks how removable volumes are picked out of a Linux mount table, block device tree and label
 * links, and how the space on a volume is read. The drive tests point a DriveTree at paths under a
 * temporary folder, so their results don't depend on what is plugged into the machine. The main
 * listing test also passes in its own size lookup, while the last test asks about the real volume
 * holding its temporary folder.
 */
#include "platform/drives.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

namespace vno {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;

struct FakeTree {
  // dir comes before tree because members are initialised in declaration order and tree's paths
  // are built from dir.
  TempDir dir;
  platform::DriveTree tree{dir / "mounts", dir / "sys" / "block", dir / "by-label", {"/run/media", "/media"}};

  void disk(const std::string& name, bool removable, std::initializer_list<std::string> partitions) {
    write_bytes(tree.sys_block / name / "removable", removable ? "1\n" : "0\n");
    for (const auto& p : partitions) fs::create_directories(tree.sys_block / name / p);
  }
  void label(const std::string& link_name, const std::string& device) {
    fs::create_directories(tree.by_label);
    // The link text has the shape of /dev/disk/by-label entries, where ../../sdb1 leads to
    // /dev/sdb1. Creating a symlink doesn't need its target to exist.
    fs::create_symlink("../../" + device, tree.by_label / link_name);
  }
};

TEST(RemovableDrives, ListsMountedRemovableVolumesOnly) {
  FakeTree f;
  f.disk("sda", false, {"sda1", "sda2"});      // the fixed system disk
  f.disk("sdb", true, {"sdb1"});               // a USB stick
  f.disk("sdc", true, {"sdc1"});               // a stick mounted by hand
  f.disk("mmcblk0", false, {"mmcblk0p1"});     // an SD card in a built-in reader
  f.disk("sdd", true, {"sdd1"});               // a card reader without a card
  f.disk("sr0", true, {});                     // an optical drive
  f.label("STICK", "sdb1");
  f.label("My\\x20Stick", "sdc1");
  f.label("SD\\x20CARD", "mmcblk0p1");
  f.label("SYSTEM", "sda2");
  // sdb1 is mounted twice but listed once, under its first mount point. mmcblk0p1 reports
  // removable 0 and is still listed, being mounted below /run/media; sdc1 lies outside those
  // folders and is listed for its removable 1. The octal \040 has to be read back as a space.
  write_bytes(f.tree.mounts,
              "/dev/sda2 / ext4 rw,relatime 0 0\n"
              "proc /proc proc rw 0 0\n"
              "tmpfs /run tmpfs rw 0 0\n"
              "/dev/sda1 /home ext4 rw 0 0\n"
              "/dev/sdb1 /run/media/user/STICK vfat rw 0 0\n"
              "/dev/sdb1 /srv/bind-of-stick vfat rw 0 0\n"
              "/dev/mmcblk0p1 /run/media/user/SD\\040CARD exfat rw 0 0\n"
              "/dev/sdc1 /mnt/usb vfat rw 0 0\n"
              "/dev/sr0 /media/user/DVD iso9660 ro 0 0\n"
              "server:/export /media/nfs nfs rw 0 0\n"
              "garbage\n");
  std::map<std::string, platform::DiskSpace> space = {
      {"/run/media/user/STICK", {1000, 4000}},
      {"/mnt/usb", {5, 10}},
  };
  auto drives = platform::list_removable_drives(f.tree, [&](const fs::path& p) -> std::optional<platform::DiskSpace> {
    auto it = space.find(p.string());
    if (it == space.end()) return std::nullopt;
    return it->second;
  });

  struct Want {
    std::string root, label;
    std::uint64_t free, total;
  } want[] = {
      {"/mnt/usb", "My Stick", 5, 10},
      {"/run/media/user/SD CARD", "SD CARD", 0, 0},  // sizes that can't be read are 0
      {"/run/media/user/STICK", "STICK", 1000, 4000},
  };
  // The expected order is by root, not by mount table, where /mnt/usb comes last of the three.
  // Stopping here on a wrong count keeps the loop from indexing past want.
  ASSERT_EQ(drives.size(), std::size(want));
  for (std::size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(want[i].root);
    EXPECT_EQ(drives[i].root, want[i].root);
    EXPECT_EQ(drives[i].label, want[i].label);
    EXPECT_EQ(drives[i].free, want[i].free);
    EXPECT_EQ(drives[i].total, want[i].total);
  }
}

TEST(RemovableDrives, NothingToReadGivesAnEmptyList) {
  TempDir dir;
  platform::DriveTree tree{dir / "no-mounts", dir / "no-sys", dir / "no-labels", {}};
  EXPECT_TRUE(platform::list_removable_drives(tree).empty());
}

TEST(DiskSpaceTest, ReadsARealVolumeAndFailsOnAMissingPath) {
  TempDir dir;
  auto space = platform::disk_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
  EXPECT_FALSE(platform::disk_space(dir / "missing"));
}

}  // namespace
}  // namespace vno
