/*
 * Reads the mount table and answers questions about it: which mount holds a path, where its
 * filesystem is mounted highest, and whether a mount is a snapshot or a pseudo filesystem.
 * list_mounts feeds the kernel's text to parse_mountinfo, and the lookups work on the resulting
 * list, so they can run on a table from elsewhere. The pointers they return point into the
 * caller's list and last no longer than it. Volume sizes come separately from statvfs.
 */
#include "disk_usage/mounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/split.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

// Mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view s) {
  // For \040 the value goes 0, 4, 32, which is a space. A backslash without three octal digits
  // after it is copied as it stands.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool octal = true;
      int v = 0;
      for (size_t k = 1; k <= 3; ++k) {
        if (s[i + k] < '0' || s[i + k] > '7') {
          octal = false;
          break;
        }
        v = v * 8 + (s[i + k] - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// A run of spaces counts as one separator, so no field is empty. The fields are views into `line`,
// which has to outlive them.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  for (std::string_view line : text_lines(text)) {
    auto f = split_spaces(line);
    // id parent major:minor root mount-point options [optional…] - type source super-options
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // The number of optional fields varies, so what follows them is found from the dash: with one
    // such field it has index 7 and the type index 8. The second distance includes the dash
    // itself, so 3 means dash, type and source, and 4 adds the super-options. Lines that fall
    // short are skipped.
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    MountEntry m;
    m.mount_point = normalized(fs::path(unescape_octal(f[4])));
    m.fs_type = utf8_lossy(unescape_octal(*(dash + 1)));
    m.device = utf8_lossy(unescape_octal(*(dash + 2)));
    if (f.end() - dash >= 4) m.options = utf8_lossy(unescape_octal(*(dash + 3)));
    unsigned major_number = 0, minor_number = 0;
    std::string numbers(f[2]);
    // The device number is set only when both halves parse; mount_point_of compares names for
    // entries without one.
    if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2)
      m.device_number = static_cast<uint64_t>(makedev(major_number, minor_number));
    std::from_chars(f[0].data(), f[0].data() + f[0].size(), m.mount_id);
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::vector<MountEntry>> list_mounts() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto mounts = parse_mountinfo(ss.str());
  // A table without one usable line counts as unreadable, so a returned list is never empty.
  if (mounts.empty()) return std::nullopt;
  return mounts;
}

// The longest mount point that contains the path wins: for /home/a, /home (5) beats / (1). On
// equal lengths the later entry is taken, because a mount stacked on the same point hides the
// earlier one.
const MountEntry* best_mount(const std::vector<MountEntry>& mounts, const fs::path& path) {
  const MountEntry* best = nullptr;
  size_t best_len = 0;
  for (const MountEntry& m : mounts) {
    if (!path_has_prefix(path, m.mount_point)) continue;
    size_t len = normalized(m.mount_point).native().size();
    if (!best || len >= best_len) {
      best = &m;
      best_len = len;
    }
  }
  return best;
}

// Finds the mount holding the path, then the shortest mount point of the same filesystem that also
// contains the path. If one device is mounted at / and again at /srv/x, a file below /srv/x gives
// /. Snapshot mounts are passed over, so a path reached only through one gives none.
std::optional<fs::path> mount_point_of(const std::vector<MountEntry>& mounts, const fs::path& path) {
  const MountEntry* e = best_mount(mounts, path);
  if (!e) return std::nullopt;
  const MountEntry* top = nullptr;
  size_t top_len = 0;
  for (const MountEntry& m : mounts) {
    // Device numbers decide when both entries have one; otherwise source and type must both match.
    const bool same = e->device_number && m.device_number ? m.device_number == e->device_number
                                                          : m.device == e->device && m.fs_type == e->fs_type;
    if (!same) continue;
    if (!path_has_prefix(path, m.mount_point) || is_snapshot_mount(m)) continue;
    size_t len = normalized(m.mount_point).native().size();
    if (!top || len < top_len) {
      top = &m;
      top_len = len;
    }
  }
  if (!top) return std::nullopt;
  return top->mount_point;
}

const MountEntry* mount_with_id(const std::vector<MountEntry>& mounts, uint64_t mount_id) {
  // Zero stands for an unknown id and must not match entries whose id was not parsed.
  if (mount_id == 0) return nullptr;
  for (const MountEntry& m : mounts)
    if (m.mount_id == mount_id) return &m;
  return nullptr;
}

std::optional<uint64_t> mount_id_of(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  // statx can succeed without filling in every field asked for, so the mask tells whether the
  // mount id is valid. A symbolic link is looked at itself, not its target.
  if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
  return sx.stx_mnt_id;
}

// Goes by the last component of the mount point first, then by a `subvol=` option that contains
// "snapshots": "rw,subvol=/@snapshots/1" matches on its second option.
bool is_snapshot_mount(const MountEntry& m) {
  std::string mp = normalized(m.mount_point).native();
  size_t slash = mp.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(mp) : std::string_view(mp).substr(slash + 1);
  if (last == ".zfs" || last == ".snapshots") return true;
  std::string_view opts = m.options;
  size_t i = 0;
  // The bound includes the size so the last option is handled; after it, i is size + 1 and the
  // loop ends.
  while (i <= opts.size()) {
    size_t j = opts.find(',', i);
    if (j == std::string_view::npos) j = opts.size();
    std::string_view o = opts.substr(i, j - i);
    if (o.size() > 6 && o.starts_with("subvol=") && o.find("snapshots") != std::string_view::npos) return true;
    i = j + 1;
  }
  return false;
}

// The whole type name must match, so other "fuse." types are not caught by "fuse.portal".
bool is_pseudo_filesystem(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"bpf",      "proc",      "sysfs",      "devfs",      "tmpfs",
                                                "ramfs",    "devpts",    "cgroup",     "autofs",     "pstore",
                                                "mqueue",   "cgroup2",   "debugfs",    "tracefs",    "overlay",
                                                "devtmpfs", "hugetlbfs", "securityfs", "fuse.portal"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// The counts are in fragments, with the block size used only when the fragment size is 0: 1000
// blocks of 4096 bytes give 4096000. The products saturate, so huge counts do not wrap to small
// sizes.
VolumeStats volume_stats_from(uint64_t blocks, uint64_t free_blocks, uint64_t available_blocks, uint64_t fragment_size,
                              uint64_t block_size) {
  uint64_t unit = fragment_size ? fragment_size : block_size;
  return {sat_mul(blocks, unit), sat_mul(free_blocks, unit), sat_mul(available_blocks, unit)};
}

Result<VolumeStats> volume_statistics(const fs::path& path) {
  // c_str() would end at the nul, and statvfs would then answer for a different, shorter path.
  if (path.native().find('\0') != std::string::npos) return fail("path contains a nul");
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return volume_stats_from(st.f_blocks, st.f_bfree, st.f_bavail, st.f_frsize, st.f_bsize);
}

}  // namespace fw::disk_usage
