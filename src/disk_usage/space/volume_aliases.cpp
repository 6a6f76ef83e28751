/*
 * Finds the mount points that count as the scanned volume by comparing entries of the mount table.
 * `volume_roots` starts from the mount holding the root, gathers entries with the same device and
 * type, and under the macOS rules adds the data volume and sibling volumes for a scan of "/".
 * `tracked_roots` then keeps those inside the root.
 */
#include "disk_usage/space/volume_aliases.hpp"

#include "disk_usage/paths.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

constexpr const char* kDataVolume = "/System/Volumes/Data";

bool contains_equal(const std::vector<fs::path>& list, const fs::path& p) {
  for (const fs::path& q : list)
    if (paths_equal(q, p)) return true;
  return false;
}

}  // namespace

std::optional<std::string> apfs_container_of(std::string_view device) {
  size_t slash = device.rfind('/');
  std::string_view name = slash == std::string_view::npos ? device : device.substr(slash + 1);
  if (name.size() <= 4 || !name.starts_with("disk")) return std::nullopt;
  size_t i = 4;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  // A slice suffix is required: "disk3s1" gives "disk3", but a bare "disk3" gives none.
  if (i == 4 || i >= name.size() || name[i] != 's') return std::nullopt;
  return std::string(name.substr(0, i));
}

bool is_firmlink_pair(const fs::path& a, const fs::path& b, VolumeRules rules) {
  if (rules != VolumeRules::MacOS) return false;
  return (paths_equal(a, "/") && paths_equal(b, kDataVolume)) || (paths_equal(a, kDataVolume) && paths_equal(b, "/"));
}

bool is_sibling_volume(const fs::path& root, const MountEntry& r, const MountEntry& m, VolumeRules rules) {
  if (rules != VolumeRules::MacOS) return false;
  if (!paths_equal(root, "/")) return false;
  if (paths_equal(m.mount_point, r.mount_point)) return false;
  auto cr = apfs_container_of(r.device), cm = apfs_container_of(m.device);
  // Two devices without a container must not count as equal, so both names have to parse first.
  if (!cr || !cm || *cr != *cm) return false;
  // Exactly "/", "Volumes", one more name.
  std::string p = normalized(m.mount_point).native();
  if (!p.starts_with("/Volumes/")) return false;
  std::string_view rest = std::string_view(p).substr(9);
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

std::vector<fs::path> volume_roots(const std::vector<MountEntry>& mounts, const fs::path& root, VolumeRules rules) {
  const MountEntry* r = best_mount(mounts, root);
  // With no mount known for the root, the root stands for itself.
  if (!r) return {root};
  std::vector<fs::path> out;
  for (const MountEntry& m : mounts) {
    if (m.device != r->device || m.fs_type != r->fs_type) continue;
    if (is_snapshot_mount(m) || is_pseudo_filesystem(m.fs_type)) continue;
    out.push_back(m.mount_point);
  }
  // Added even when the mount table does not list it under the root's device.
  if (rules == VolumeRules::MacOS && paths_equal(root, "/") && !contains_equal(out, kDataVolume))
    out.emplace_back(kDataVolume);
  for (const MountEntry& m : mounts)
    if (is_sibling_volume(root, *r, m, rules) && !contains_equal(out, m.mount_point)) out.push_back(m.mount_point);
  // The filters can drop even the root's own mount, for example a snapshot; the answer is still
  // never empty.
  if (out.empty()) return {root};
  return out;
}

std::vector<fs::path> tracked_roots(const std::vector<MountEntry>& mounts, const fs::path& root, VolumeRules rules) {
  // The root always comes first, and a volume root equal to it is not added again.
  std::vector<fs::path> out{root};
  for (const fs::path& p : volume_roots(mounts, root, rules))
    if (path_has_prefix(p, root) && !contains_equal(out, p)) out.push_back(p);
  return out;
}

std::vector<fs::path> tracked_roots(const fs::path& root) {
  return tracked_roots(list_mounts().value_or(std::vector<MountEntry>{}), root);
}

}  // namespace fw::disk_usage
