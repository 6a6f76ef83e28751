#pragma once
// The mount points through which the volume of a scan root is reached: the
// scan engine tells mounts of the scanned drive from foreign mounts with
// them, and the scan threads follow the change history of `tracked_roots`.
// Pure functions of the mount table; nothing fails (an unreadable table
// counts as empty).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk_usage/mounts.hpp"
#include "disk_usage/platform/volume_rules.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;
using platform::VolumeRules;

// The container part of an APFS volume's device name ("/dev/disk3s1s1" →
// "disk3"), or none.
std::optional<std::string> apfs_container_of(std::string_view device);
// One of the paths is "/" and the other "/System/Volumes/Data" (macOS only).
bool is_firmlink_pair(const fs::path& a, const fs::path& b, VolumeRules rules = platform::kHostVolumeRules);
// For a scan of "/": M is another volume of the container of R (the mount
// that holds the root) mounted directly inside "/Volumes" (macOS only).
bool is_sibling_volume(const fs::path& root, const MountEntry& r, const MountEntry& m,
                       VolumeRules rules = platform::kHostVolumeRules);
// The mount points through which the root's volume is reached.
std::vector<fs::path> volume_roots(const std::vector<MountEntry>& mounts, const fs::path& root,
                                   VolumeRules rules = platform::kHostVolumeRules);
// The root, then those volume roots that lie inside it.
std::vector<fs::path> tracked_roots(const fs::path& root);
std::vector<fs::path> tracked_roots(const std::vector<MountEntry>& mounts, const fs::path& root,
                                    VolumeRules rules = platform::kHostVolumeRules);

}  // namespace fw::disk_usage
