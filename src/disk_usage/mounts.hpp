#pragma once
// The mount table, the mount point that holds a path and the space figures
// of a file system. The table is read at call time and never cached; an
// unreadable table is reported as none and counts as empty for callers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

// One mounted file system.
struct MountEntry {
  std::string device;    // the mounted-from name, e.g. "/dev/sda2"
  fs::path mount_point;  // normalised
  std::string fs_type;
  std::string options;         // the file system's own options (e.g. btrfs "subvol=…")
  uint64_t mount_id = 0;       // the kernel's id of this mount (statx STATX_MNT_ID), 0 when unknown
  uint64_t device_number = 0;  // the file system's st_dev, 0 when unknown
};

struct VolumeStats {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t available = 0;
};

// The mounted file systems in the order the system reports them, or none.
std::optional<std::vector<MountEntry>> list_mounts();
// The entries of /proc/self/mountinfo text (escapes such as \040 decoded).
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The topmost mount point of the file system that holds the path (mounts
// of the same device number; by source name where that is unknown).
std::optional<fs::path> mount_point_of(const std::vector<MountEntry>& mounts, const fs::path& path);
// The entry whose mount point is the longest component-wise prefix of the
// path (a later entry wins on equal length), or nullptr.
const MountEntry* best_mount(const std::vector<MountEntry>& mounts, const fs::path& path);
// The entry of the mount with the kernel id `mount_id`, or nullptr.
const MountEntry* mount_with_id(const std::vector<MountEntry>& mounts, uint64_t mount_id);
// The kernel id of the mount that holds the item at `path` (not following a
// final link), or none where statx cannot tell.
std::optional<uint64_t> mount_id_of(const fs::path& path);
// A snapshot (".zfs", ".snapshots", or a btrfs snapshot subvolume).
bool is_snapshot_mount(const MountEntry& m);
// Kernel and memory file systems that hold no user data on a disk.
bool is_pseudo_filesystem(std::string_view type);

// Capacity, free and available bytes of the file system that holds the path.
Result<VolumeStats> volume_statistics(const fs::path& path);
// The figures from raw counts: the unit is the fragment size, or the block
// size when the fragment size is 0; products stay at the u64 maximum.
VolumeStats volume_stats_from(uint64_t blocks, uint64_t free_blocks, uint64_t available_blocks, uint64_t fragment_size,
                              uint64_t block_size);

}  // namespace fw::disk_usage
