/*
 * Condenses a finished scan into a ScanSummary and measures the drive space around it.
 * `build_scan_summary` copies the tree's totals, so these must be computed beforehand, then names
 * the volume from the drive list or the mount table and fills in the space. `measure_drive` and
 * `refresh_volume_space` repeat only the space part later. In both paths the file-system figures
 * come first and an APFS layout, when there is one, overwrites them.
 */
#include "disk_usage/summary.hpp"

#include <algorithm>

#include "disk_usage/mounts.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/system_disks.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"
#include "disk_usage/unix_clock.hpp"

namespace fw::disk_usage {

std::vector<DriveEntry> list_drives() {
  std::vector<DriveEntry> out;
  std::vector<std::string> seen;
  for (const platform::SystemDisk& d : platform::system_disks()) {
    if (d.total == 0) continue;
    std::string mount = path_text(d.mount);
    // A mount point listed twice is kept once, with the figures of its first entry.
    if (mount.empty() || std::find(seen.begin(), seen.end(), mount) != seen.end()) continue;
    seen.push_back(mount);
    out.push_back({utf8_lossy(d.name), std::move(mount), utf8_lossy(d.fs), d.total, d.available, d.removable});
  }
  // Largest drive first; equal sizes are ordered by mount point.
  std::stable_sort(out.begin(), out.end(), [](const DriveEntry& a, const DriveEntry& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.mount < b.mount;
  });
  return out;
}

void set_summary_totals(ScanSummary& s, const ScanNode& root) {
  s.allocated = root.allocated;
  s.apparent = root.apparent;
  s.allocated_visible = root.allocated_visible;
  s.apparent_visible = root.apparent_visible;
  s.files = root.files;
  s.files_visible = root.files_visible;
  // One less than the tree's count; the saturating subtraction keeps 0 at 0 instead of wrapping.
  s.dirs = sat_sub(root.dirs, 1);
}

namespace {

// An APFS container's figures replace the plain file-system ones.
void apply_layout(uint64_t& total, uint64_t& free, uint64_t& available, const std::optional<DriveLayout>& layout) {
  // A capacity of 0 means the listing gave none, so the plain figures stay in place.
  if (layout && layout->pool_kind == "APFS container" && layout->capacity != 0) {
    total = layout->capacity;
    // Free space is held to the capacity: 120 GB free in a pool of 100 GB is given as 100 GB. Both
    // free figures get the same value.
    free = available = std::min(layout->capacity, layout->free);
  }
}

}  // namespace

ScanSummary build_scan_summary(uint64_t generation, bool one_filesystem, const ScanResult& result,
                               const std::string& origin) {
  ScanSummary s;
  s.generation = generation;
  s.root = path_text(result.root);
  s.name = utf8_lossy(result.tree.name);
  set_summary_totals(s, result.tree);
  s.errors = result.errors;
  s.messages = result.messages;
  s.skipped_mounts = result.skipped_mounts;
  s.elapsed_ms = result.elapsed_ms;
  s.reused_dirs = result.reused_dirs;
  s.scanned_at_ms = unix_now_ms();
  s.one_filesystem = one_filesystem;
  s.disk_root = path_text(result.disk_root);
  // The drive whose mount point is the longest prefix of the root.
  const DriveEntry* holder = nullptr;
  // Compared with the mount table's answer further down, so it has to hold the length of the
  // normalized path there too.
  size_t holder_len = 0;
  auto drives = list_drives();
  for (const DriveEntry& d : drives) {
    if (!path_has_prefix(result.root, d.mount)) continue;
    size_t len = normalized(d.mount).native().size();
    if (!holder || len >= holder_len) {
      holder = &d;
      holder_len = len;
    }
  }
  // The drives leave out memory and kernel file systems: a root on a tmpfs
  // would take the name of the disk below it. The mount that holds the root,
  // among all mounts, names the volume when it lies deeper than that drive.
  const auto mounts = list_mounts();
  const MountEntry* mount = mounts ? best_mount(*mounts, result.root) : nullptr;
  // The mount must be strictly deeper: for a root in "/tmp" on a tmpfs, length 4 beats the 1 of a
  // drive at "/". At equal depth the drive keeps its name, which is often more readable than a
  // device.
  if (mount && (!holder || normalized(mount->mount_point).native().size() > holder_len)) {
    s.volume_name = mount->device.empty() ? path_text(mount->mount_point) : utf8_lossy(mount->device);
    s.volume_fs = utf8_lossy(mount->fs_type);
  } else if (holder) {
    s.volume_name = holder->name.empty() ? holder->mount : holder->name;
    s.volume_fs = holder->fs;
  } else {
    s.volume_name = s.root;
  }
  if (result.stats) {
    s.total = result.stats->total;
    s.free = result.stats->free;
    s.available = result.stats->available;
  }
  // Has to follow the plain figures above, which would otherwise overwrite the container's.
  s.drive = read_apfs_layout(result.root);
  apply_layout(s.total, s.free, s.available, s.drive);
  s.origin = origin;
  return s;
}

DriveNow measure_drive(const fs::path& root) {
  DriveNow now;
  if (auto stats = volume_statistics(root)) {
    now.total = stats->total;
    now.free = stats->free;
    now.available = stats->available;
  }
  now.drive = read_apfs_layout(root);
  apply_layout(now.total, now.free, now.available, now.drive);
  return now;
}

// Replaces the space figures and the layout together and leaves the scan's own totals alone. The
// old values are not kept when measuring fails.
void refresh_volume_space(ScanSummary& summary, const fs::path& root) {
  DriveNow now = measure_drive(root);
  summary.total = now.total;
  summary.free = now.free;
  summary.available = now.available;
  summary.drive = std::move(now.drive);
}

fs::path volume_root_of(const fs::path& folder) {
  auto mounts = list_mounts().value_or(std::vector<MountEntry>{});
  // When no mount point is found, the folder itself is the answer.
  return mount_point_of(mounts, folder).value_or(folder);
}

}  // namespace fw::disk_usage
