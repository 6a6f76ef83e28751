#include "disk_usage/platform/system_disks.hpp"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "disk_usage/paths.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage::platform {

namespace {

namespace fs = std::filesystem;

// Whether the block device behind /dev/<name> is marked removable: the
// flag sits on the whole disk, the parent of a partition in sysfs.
bool removable_device(const std::string& device) {
  if (!device.starts_with("/dev/")) return false;
  std::error_code ec;
  fs::path real = fs::canonical(device, ec);
  if (ec) return false;
  fs::path block = fs::path("/sys/class/block") / real.filename();
  fs::path sys = fs::canonical(block, ec);
  if (ec) return false;
  fs::path flag = fs::exists(sys / "partition", ec) ? sys.parent_path() / "removable" : sys / "removable";
  std::ifstream in(flag);
  char c = 0;
  return in.get(c) && c == '1';
}

}  // namespace

bool lists_as_disk(const MountEntry& m) {
  static constexpr std::string_view kVirtual[] = {
      "rootfs",     "squashfs", "nsfs",   "binfmt_misc", "configfs",        "fusectl",   "efivarfs",   "selinuxfs",
      "rpc_pipefs", "nfsd",     "bpf",    "ramfs",       "tracefs",         "debugfs",   "securityfs", "hugetlbfs",
      "mqueue",     "pstore",   "cgroup", "cgroup2",     "autofs",          "devpts",    "devtmpfs",   "tmpfs",
      "proc",       "sysfs",    "devfs",  "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs"};
  if (std::find(std::begin(kVirtual), std::end(kVirtual), m.fs_type) != std::end(kVirtual)) return false;
  // An overlay is the root of a container and nothing else.
  if (m.fs_type == "overlay" && m.mount_point != "/") return false;
  const std::string& mp = m.mount_point.native();
  for (std::string_view system : {"/proc", "/sys", "/dev"})
    if (path_has_prefix(mp, fs::path(std::string(system)))) return false;
  if (path_has_prefix(mp, "/run") && !path_has_prefix(mp, "/run/media")) return false;
  if (path_has_prefix(mp, "/snap")) return false;
  return true;
}

std::vector<SystemDisk> system_disks() {
  std::vector<SystemDisk> out;
  auto mounts = list_mounts();
  if (!mounts) return out;
  std::vector<std::string> devices;
  for (const MountEntry& m : *mounts) {
    if (!lists_as_disk(m)) continue;
    // A device mounted again (bind mounts of its folders or files) is the
    // same drive: the first mount stands for it.
    if (m.device.starts_with("/dev/")) {
      if (std::find(devices.begin(), devices.end(), m.device) != devices.end()) continue;
      devices.push_back(m.device);
    }
    std::error_code ec;
    if (!fs::is_directory(m.mount_point, ec)) continue;
    auto stats = volume_statistics(m.mount_point);
    SystemDisk d;
    d.name = m.device;
    d.mount = m.mount_point;
    d.fs = m.fs_type;
    if (stats) {
      d.total = stats->total;
      d.available = stats->available;
    }
    d.removable = removable_device(m.device);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace fw::disk_usage::platform
