// Volumes and drives: the mount table, the mount point that holds a path,
// the volume aliases of a scan root under both rule sets, and the parsers
// of the drive listings (pure functions; Linux has no such tool, so the
// host reader answers no layout).
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <map>

#include "disk_usage/mounts.hpp"
#include "disk_usage/platform/system_disks.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/space/apfs_layout.hpp"
#include "disk_usage/space/volume_aliases.hpp"
#include "disk_usage/summary.hpp"
#include "du_test_util.hpp"
#include "support/tmpfs_mount.hpp"

namespace fw::disk_usage {
namespace {

using platform::VolumeRules;

// Builds a table entry from its text fields and leaves the mount id and device number at their
// defaults; tests that need those numbers go through parse_mountinfo.
MountEntry mount(std::string device, std::string point, std::string type = "apfs", std::string options = "") {
  return {std::move(device), fs::path(point), std::move(type), std::move(options)};
}

TEST(Mounts, ParsesMountinfoWithEscapes) {
  // The sample varies what a parser may stumble over: the second line has an optional field,
  // shared:5, so the part after it must be found by the lone dash and not by position, and \040 is
  // the octal escape for a space. The last line has no such shape and is dropped without affecting
  // the others.
  std::string text =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "46 28 0:41 / /mnt/my\\040disk rw,relatime shared:5 - tmpfs none rw\n"
      "50 28 0:45 /@snap /home/.snapshots/1 rw - btrfs /dev/sda2 rw,subvol=/@snapshots/1\n"
      "garbage line\n";
  auto m = parse_mountinfo(text);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].mount_point, "/");
  EXPECT_EQ(m[0].device, "/dev/vda");
  EXPECT_EQ(m[0].fs_type, "ext4");
  EXPECT_EQ(m[1].mount_point, "/mnt/my disk");
  EXPECT_EQ(m[1].fs_type, "tmpfs");
  // These are the file system's options from the end of the line, not the per-mount "rw" before
  // the dash; the subvolume appears only there.
  EXPECT_EQ(m[2].options, "rw,subvol=/@snapshots/1");
  EXPECT_EQ(m[1].mount_id, 46u);
  EXPECT_EQ(m[1].device_number, static_cast<uint64_t>(makedev(0, 41)));
  EXPECT_EQ(m[0].device_number, static_cast<uint64_t>(makedev(254, 0)));
  EXPECT_TRUE(is_snapshot_mount(m[2]));
  EXPECT_FALSE(is_snapshot_mount(m[0]));
  // The mount point alone is enough here, as the options are empty. The next line shows the
  // reverse: naming a btrfs subvolume does not by itself make a mount a snapshot.
  EXPECT_TRUE(is_snapshot_mount(mount("x", "/tank/.zfs")));
  EXPECT_FALSE(is_snapshot_mount(mount("x", "/a", "btrfs", "subvol=/@home")));
}

TEST(Mounts, MountPointOfIsTheTopmostMountOfTheSameFileSystem) {
  std::vector<MountEntry> mounts = {mount("/dev/sda1", "/", "ext4"), mount("/dev/sda2", "/data", "xfs"),
                                    mount("/dev/sda2", "/data/projects/bind", "xfs"),
                                    mount("/dev/sda2", "/data/.snapshots", "xfs")};
  // The closest mount is the bind at /data/projects/bind, but its device is also mounted higher up
  // at /data, and that is the answer. Paths with trailing slashes match as well, and a path below
  // no mount in the table gives nothing.
  EXPECT_EQ(mount_point_of(mounts, "/data/projects/bind/x"), fs::path("/data"));
  EXPECT_EQ(mount_point_of(mounts, "/home/me"), fs::path("/"));
  EXPECT_EQ(mount_point_of(mounts, "/data//"), fs::path("/data"));
  EXPECT_EQ(mount_point_of({}, "/x"), std::nullopt);
  EXPECT_EQ(mount_point_of({mount("d", "/a", "ext4")}, "/b"), std::nullopt);

  // Two file systems of the same source name, one inside the other: told
  // apart by their device numbers.
  auto text = parse_mountinfo(
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "60 28 0:50 / /tmp/outer rw - tmpfs tmpfs rw\n"
      "61 60 0:51 / /tmp/outer/inner rw - tmpfs tmpfs rw\n");
  // Both mounts have the source name tmpfs, so comparing names alone would lift this answer up to
  // /tmp/outer. The numbers 0:50 and 0:51 keep them apart.
  EXPECT_EQ(mount_point_of(text, "/tmp/outer/inner/x"), fs::path("/tmp/outer/inner"));
  EXPECT_EQ(mount_point_of(text, "/tmp/outer/x"), fs::path("/tmp/outer"));
  EXPECT_EQ(mount_with_id(text, 61)->mount_point, fs::path("/tmp/outer/inner"));
  EXPECT_EQ(mount_with_id(text, 99), nullptr);
}

TEST(Mounts, VolumeStatisticsUseTheBlockSizeWhenTheFragmentSizeIsZero) {
  // With a fragment size of 0 the counts are multiplied by the block size: 100 * 4096 = 409600 in
  // total, 40 * 4096 = 163840 free, 30 * 4096 = 122880 available.
  VolumeStats s = volume_stats_from(100, 40, 30, 0, 4096);
  EXPECT_EQ(s.total, 409600u);
  EXPECT_EQ(s.free, 163840u);
  EXPECT_EQ(s.available, 122880u);
  // The product with 512 does not fit in 64 bits; it stays at the maximum instead of wrapping
  // round to a small volume.
  EXPECT_EQ(volume_stats_from(kU64Max, 1, 1, 512, 4096).total, kU64Max);
  // The explicit length keeps the nul inside the string. Passed on as a C string, the path would
  // end there and the question would be about "/tm".
  EXPECT_EQ(volume_statistics(std::string("/tm\0p", 5)).message(), "path contains a nul");
  EXPECT_FALSE(volume_statistics("/no/such/place").ok());
  EXPECT_GT(volume_statistics("/").value().total, 0u);
  EXPECT_TRUE(is_pseudo_filesystem("overlay"));
  EXPECT_FALSE(is_pseudo_filesystem("Tmpfs"));
}

TEST(VolumeAliases, MacRulesForTheSystemAndDataVolumes) {
  std::vector<MountEntry> mounts = {mount("/dev/disk3s1s1", "/"), mount("/dev/disk3s5", "/System/Volumes/Data"),
                                    mount("/dev/disk3s2", "/Volumes/Work"), mount("/dev/disk3s6", "/Volumes/A/B"),
                                    mount("/dev/disk5s1", "/Volumes/USB")};
  auto mac = VolumeRules::MacOS;
  // The container is the "disk" and number in front of the first slice, so disk3s1s1 gives disk3.
  // A name without a slice, or without a number after "disk", belongs to no container.
  EXPECT_EQ(apfs_container_of("/dev/disk3s1s1"), std::optional<std::string>("disk3"));
  EXPECT_EQ(apfs_container_of("disk3"), std::nullopt);
  EXPECT_EQ(apfs_container_of("disks1"), std::nullopt);
  EXPECT_TRUE(is_firmlink_pair("/", "/System/Volumes/Data/", mac));
  EXPECT_FALSE(is_firmlink_pair("/", "/", mac));
  EXPECT_FALSE(is_firmlink_pair("/", "/System/Volumes/Data", VolumeRules::Linux));
  // Data and Work share container disk3 with the root. USB is on disk5 and stays out; /Volumes/A/B
  // is left out too, although it is on disk3, and lies one level deeper than Work.
  EXPECT_EQ(volume_roots(mounts, "/", mac), (std::vector<fs::path>{"/", "/System/Volumes/Data", "/Volumes/Work"}));
  // The relation runs one way: starting from the data volume does not bring in the root or Work.
  EXPECT_EQ(volume_roots(mounts, "/System/Volumes/Data", mac), (std::vector<fs::path>{"/System/Volumes/Data"}));
  EXPECT_EQ(tracked_roots(mounts, "/", mac), (std::vector<fs::path>{"/", "/System/Volumes/Data", "/Volumes/Work"}));
  // The data volume once, also when the table lists it under the root's device.
  std::vector<MountEntry> same = {mount("/dev/disk3s1", "/"), mount("/dev/disk3s1", "/System/Volumes/Data")};
  EXPECT_EQ(volume_roots(same, "/", mac), (std::vector<fs::path>{"/", "/System/Volumes/Data"}));
  // None of it on Linux.
  EXPECT_EQ(volume_roots(mounts, "/", VolumeRules::Linux), (std::vector<fs::path>{"/"}));
}

TEST(VolumeAliases, SameDeviceMountedTwiceAndUncoveredRoots) {
  std::vector<MountEntry> mounts = {mount("/dev/sda1", "/", "ext4"), mount("/dev/sdb1", "/srv", "ext4"),
                                    mount("/dev/sdb1", "/srv/www/shared", "ext4"),
                                    mount("/dev/sdb1", "/mnt/b", "ext4")};
  auto rules = VolumeRules::Linux;
  // The scan root lies inside the mount at /srv, so the volume's roots are all three mount points
  // of /dev/sdb1, even /mnt/b, which is outside the scan. The tracked roots start at the scan root
  // itself and add just the mount below it.
  EXPECT_EQ(volume_roots(mounts, "/srv/www", rules), (std::vector<fs::path>{"/srv", "/srv/www/shared", "/mnt/b"}));
  EXPECT_EQ(tracked_roots(mounts, "/srv/www", rules), (std::vector<fs::path>{"/srv/www", "/srv/www/shared"}));
  // Without a mount table, both functions fall back to the scan root alone.
  EXPECT_EQ(volume_roots({}, "/x", rules), (std::vector<fs::path>{"/x"}));
  EXPECT_EQ(tracked_roots({}, "/x", rules), (std::vector<fs::path>{"/x"}));
}

// The tests below address containers and volumes by position, so keep their order. Details that
// matter: a system volume that is mounted only through its snapshot, a reserve of zero, a volume
// with no role, a quota, and a second container with different indentation, no physical store and
// a consumed amount that is not a number.
constexpr const char* kApfsList = R"(APFS Containers (2 found)
|
+-- Container disk3 11111111-2222-3333-4444-555555555555
|   ====================================================
|   APFS Container Reference:     disk3
|   Size (Capacity Ceiling):      494384795648 B (494.4 GB)
|   Capacity In Use By Volumes:   300000000000 B (300.0 GB) (60.7% used)
|   |
|   +-< Physical Store disk0s2 AAAAAAAA
|   |   APFS Physical Store Disk:   disk0s2
|   |
|   +-> Volume disk3s1 BBBBBBBB
|   |   APFS Volume Disk (Role):   disk3s1 (System)
|   |   Name:                      Macintosh HD (Case-insensitive)
|   |   Mount Point:               Not Mounted
|   |   Capacity Consumed:         11000000000 B (11.0 GB)
|   |   Snapshot Mount Point:      /
|   |
|   +-> Volume disk3s5 CCCCCCCC
|   |   APFS Volume Disk (Role):   disk3s5 (Data)
|   |   Name:                      Data (Case-insensitive)
|   |   Mount Point:               /System/Volumes/Data
|   |   Capacity Consumed:         250000000000 B (250.0 GB)
|   |   Capacity Reserve:          0 B (Zero)
|   |
|   +-> Volume disk3s6 DDDDDDDD
|   |   APFS Volume Disk (Role):   disk3s6 (VM)
|   |   Name:                      VM
|   |   Mount Point:               /System/Volumes/VM
|   |   Capacity Consumed:         0 B (0 Bytes)
|   |
|   +-> Volume disk3s7 EEEEEEEE
|       APFS Volume Disk (Role):   disk3s7 (No specific role)
|       Name:                      Work
|       Mount Point:               /Volumes/Work
|       Capacity Consumed:         11000000000 B (11.0 GB)
|       Capacity Reserve:          5000000000 B (5.0 GB)
|       Capacity Quota:            20000000000 B (20.0 GB)
|
+-- Container disk5 FFFFFFFF
    ====================================================
    Size (Capacity Ceiling):      1000000000 B (1.0 GB)
    +-> Volume disk5s1 GGGGGGGG
        Name:                      USB
        Mount Point:               /Volumes/USB
        Capacity Consumed:         x
)";

// Names may contain spaces and sizes may start with * or +, so the rows cannot be split into a
// fixed number of words. The second disk's section must not add to the partitions of the first.
constexpr const char* kDiskList = R"(/dev/disk0 (internal, physical):
   #:                       TYPE NAME                    SIZE       IDENTIFIER
   0:      GUID_partition_scheme                        *500.3 GB   disk0
   1:             Apple_APFS_ISC Container disk1         524.3 MB   disk0s1
   2:                 Apple_APFS Container disk3         494.4 GB   disk0s2
   3:        Apple_APFS_Recovery Container disk2         5.4 GB     disk0s3
   4:                 Linux_Data Stuff                   1.5 GiB    disk0s4
/dev/disk1 (synthesized):
   0:      APFS Container Scheme -                      +524.3 MB   disk1
)";

// Answers from tables instead of the system, so that the layout code can run on any host. A
// missing key yields nothing, as if the command or the query had failed; an empty probe thus plays
// a machine without the tool.
class FakeProbe : public DriveProbe {
 public:
  std::map<std::string, std::string> outputs;
  std::map<std::string, uint64_t> available;
  std::map<std::string, uint64_t> used;
  std::optional<std::string> run_diskutil(std::string_view a, std::string_view b) override {
    // The key is both arguments joined by one space, such as "list disk0".
    auto it = outputs.find(std::string(a) + " " + std::string(b));
    if (it == outputs.end()) return std::nullopt;
    return it->second;
  }
  std::optional<uint64_t> available_at(const fs::path& p) override {
    // Paths are compared as exact strings, so an entry is found only if the layout code asks for
    // precisely that mount point, not for a folder below it.
    auto it = available.find(p.native());
    if (it == available.end()) return std::nullopt;
    return it->second;
  }
  std::optional<uint64_t> volume_space_used(const fs::path& p) override {
    auto it = used.find(p.native());
    if (it == used.end()) return std::nullopt;
    return it->second;
  }
};

TEST(ApfsLayout, ParsesContainersAndVolumes) {
  auto containers = parse_apfs_list(kApfsList);
  ASSERT_EQ(containers.size(), 2u);
  const ParsedContainer& c = containers[0];
  EXPECT_EQ(c.id, "disk3");
  EXPECT_EQ(c.capacity, 494384795648u);
  EXPECT_EQ(c.physical_store, "disk0s2");
  ASSERT_EQ(c.volumes.size(), 4u);
  EXPECT_EQ(c.volumes[0].name, "Macintosh HD");
  EXPECT_EQ(c.volumes[0].role, "System");
  // The plain mount point reads "Not Mounted"; the later snapshot line supplies "/" and sets the
  // snapshot flag.
  EXPECT_EQ(c.volumes[0].mount, "/");
  EXPECT_TRUE(c.volumes[0].snapshot);
  // A reserve of 0 B is treated as no reserve at all, and "No specific role" below likewise
  // becomes an empty role.
  EXPECT_EQ(c.volumes[1].reserve, std::nullopt);
  EXPECT_EQ(c.volumes[3].role, "");
  EXPECT_EQ(c.volumes[3].quota, std::optional<uint64_t>(20000000000u));
  // The amount reads "x", which holds no digits, so it stays 0 and the volume is still kept.
  EXPECT_EQ(containers[1].volumes[0].consumed, 0u);
  // "APFS Container" lines never open a container; "disk" alone does.
  auto odd = parse_apfs_list("APFS Container disk9\nContainer disk\nVolume disk\nName: X (Case-sensitive)\n");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].id, "disk");
  ASSERT_EQ(odd[0].volumes.size(), 1u);
  EXPECT_EQ(odd[0].volumes[0].name, "X");
}

TEST(ApfsLayout, ByteCounts) {
  EXPECT_EQ(parse_byte_count("494384795648 B (494.4 GB)"), std::optional<uint64_t>(494384795648u));
  // The first run of digits counts, wherever it starts; the rounded figure in brackets is not
  // reached. Text without digits gives nothing.
  EXPECT_EQ(parse_byte_count("about 12"), std::optional<uint64_t>(12u));
  EXPECT_EQ(parse_byte_count("none"), std::nullopt);
  // This is 2^64, one more than fits, and is refused rather than wrapped to 0; the next line is
  // the largest value accepted.
  EXPECT_EQ(parse_byte_count("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_byte_count("18446744073709551615"), std::optional<uint64_t>(kU64Max));
}

TEST(ApfsLayout, DiskListing) {
  // The second argument picks the disk's section, the third names the container whose partition is
  // marked as current. Row 0 describes the whole disk and supplies its size, so five rows give
  // four partitions.
  auto disk = parse_disk_list(kDiskList, "disk0", "disk3");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->detail, "internal, physical");
  // Units are decimal: 500.3 GB is 500.3 * 10^9 bytes. The leading * is skipped.
  EXPECT_EQ(disk->size, 500300000000u);
  ASSERT_EQ(disk->partitions.size(), 4u);
  EXPECT_EQ(disk->partitions[0].kind, "iBoot system (ISC)");
  EXPECT_FALSE(disk->partitions[0].current);
  EXPECT_EQ(disk->partitions[1].kind, "APFS container");
  EXPECT_TRUE(disk->partitions[1].current);
  EXPECT_EQ(disk->partitions[1].size, 494400000000u);
  EXPECT_EQ(disk->partitions[2].kind, "Recovery container");
  // A type without a friendlier name is shown as the listing has it.
  EXPECT_EQ(disk->partitions[3].kind, "Linux_Data");
  EXPECT_EQ(disk->partitions[3].size, 0u);  // GiB is not a unit of this listing
  EXPECT_EQ(whole_disk_of("disk0s2"), std::optional<std::string>("disk0"));
  EXPECT_EQ(whole_disk_of("disks2"), std::nullopt);
  EXPECT_EQ(whole_disk_of("sda1"), std::nullopt);
}

TEST(ApfsLayout, LayoutOfAFolder) {
  FakeProbe probe;
  probe.outputs["apfs list"] = kApfsList;
  probe.outputs["list disk0"] = kDiskList;
  // The amounts are tiny and differ from each other and from the listing, so each expected value
  // below shows which query it came from.
  probe.available["/"] = 100;
  probe.available["/Volumes/Work"] = 40;
  probe.used["/Volumes/Work"] = 7;
  auto home = read_apfs_layout("/Users/me", probe);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->pool_id, "disk3");
  EXPECT_EQ(home->free, 100u);
  ASSERT_EQ(home->volumes.size(), 3u);  // VM consumes nothing and has no quota
  EXPECT_EQ(home->volumes[0].name, "Data");
  EXPECT_TRUE(home->volumes[0].scanned);             // "/" counts as the data volume
  // Volumes run from the largest charge down, with Data first at 250 GB. Work's reserve of 5 GB
  // lies below the 11 GB it already holds and is not added on top; a sum of 16 GB would have put
  // Work ahead of Macintosh HD.
  EXPECT_EQ(home->volumes[1].name, "Macintosh HD");  // equal charge: by name
  EXPECT_EQ(home->volumes[2].name, "Work");
  // The probe's figure replaces the 11 GB from the listing when there is one.
  EXPECT_EQ(home->volumes[2].used, 7u);
  ASSERT_TRUE(home->disk);
  EXPECT_EQ(home->disk->id, "disk0");
  // A volume with a quota: the smaller of the two amounts.
  auto work = read_apfs_layout("/Volumes/Work/x", probe);
  // The 40 reported for /Volumes/Work is lower than both the 100 reported for "/" and the 9 GB
  // left of the quota, 20 GB less the 11 GB consumed.
  EXPECT_EQ(work->free, 40u);
  EXPECT_TRUE(work->volumes[2].scanned);
  EXPECT_FALSE(read_apfs_layout("/Users/me", host_drive_probe()));
  FakeProbe silent;
  // With no listing there is no layout at all, not one with empty fields.
  EXPECT_FALSE(read_apfs_layout("/nowhere", silent));
}

TEST(Drives, LinuxDiskListLeavesKernelAndMemoryFileSystemsOut) {
  // The type alone does not decide. An overlay counts as a disk only at "/", and the ext4 mount at
  // /run/lock is left out while /run/media, where removable drives appear, is kept.
  struct Row {
    MountEntry m;
    bool listed;
  } rows[] = {
      {mount("/dev/sda1", "/", "ext4"), true},
      {mount("overlay", "/", "overlay"), true},
      {mount("overlay", "/var/lib/docker/x", "overlay"), false},
      {mount("tmpfs", "/tmp", "tmpfs"), false},
      {mount("/dev/sdb1", "/run/media/me/USB", "vfat"), true},
      {mount("/dev/loop3", "/snap/core/1", "squashfs"), false},
      {mount("proc", "/proc", "proc"), false},
      {mount("/dev/sdc1", "/run/lock", "ext4"), false},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::lists_as_disk(r.m), r.listed) << r.m.mount_point;
  auto drives = list_drives();
  // Drives come largest first. Starting at 1 keeps i - 1 in range and lets a host with one drive
  // or none pass.
  for (size_t i = 1; i < drives.size(); ++i) EXPECT_GE(drives[i - 1].total, drives[i].total);
}

// A folder on a tmpfs scanned alone names the tmpfs, not the disk below it
// (the drive list leaves memory file systems out).
TEST(Drives, ARootOnATmpfsNamesItsOwnMount) {
  fw::test::TmpfsMount mount("du-tmpfs", "4m");
  fs::path folder;
  if (mount.mounted()) {
    folder = mount.path() / "scanned";
  } else {
    // No right to mount: an existing tmpfs serves.
    for (const char* candidate : {"/dev/shm", "/run"}) {
      // m points into this table, so the table has to live as long as m is used; both end with the
      // loop body.
      auto mounts = list_mounts();
      const MountEntry* m = mounts ? best_mount(*mounts, candidate) : nullptr;
      // The type is checked because the best mount for a candidate may be the disk below it when
      // no tmpfs is mounted there. The process id in the folder name keeps test runs that share
      // the tmpfs apart.
      if (m && m->fs_type == "tmpfs" && ::access(candidate, W_OK) == 0) {
        folder = fs::path(candidate) / ("fw-du-tmpfs-" + std::to_string(::getpid()));
        break;
      }
    }
    if (folder.empty()) GTEST_SKIP() << mount.why_not() << ", and no writable tmpfs exists";
  }
  test::write_file(folder / "f", 10000);
  test::Harness h;
  test::Json summary = h.ready(h.start(folder));
  // The values come from the finished summary of a scan run through the harness, so this covers
  // the whole path from the start of a scan to the reported volume.
  EXPECT_EQ(summary["volume_fs"], "tmpfs") << summary;
  EXPECT_EQ(summary["volume_name"], "tmpfs") << summary;
  // In the fallback case the folder sits on a tmpfs that outlives the test, so it has to be
  // removed by hand, and only after the scan is done with it.
  if (!mount.mounted()) fs::remove_all(folder);
}

}  // namespace
}  // namespace fw::disk_usage
