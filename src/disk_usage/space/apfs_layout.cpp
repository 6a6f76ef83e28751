/*
 * Turns `diskutil` listings into a DriveLayout in two stages. `parse_apfs_list` builds working
 * records of containers and volumes, and `read_apfs_layout` then picks the container whose volume
 * has the longest mount above the folder, works out its free space and copies its volumes over.
 * Only after that does the container's physical store lead to a second listing, which
 * `parse_disk_list` reads for the disk and its partitions. A missing first listing or no matching
 * mount ends the whole read with none, while a missing second one just leaves the disk empty.
 * System access goes through the DriveProbe.
 */
#include "disk_usage/space/apfs_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/split.hpp"
#include "disk_usage/mounts.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

// The lines of a listing, each with a final "\r" dropped and trimmed.
std::vector<std::string_view> listing_lines(std::string_view text) {
  std::vector<std::string_view> out = text_lines(text);
  for (std::string_view& line : out) line = trim_unicode_white_space(line);
  return out;
}

// Splits at ASCII white space, a run of it counting as one separator, so no word is empty. The
// words are views into `s` and must not outlive its text.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    // Trailing white space ends here; without this stop an empty last word would be added.
    if (i >= s.size()) break;
    size_t j = i;
    while (j < s.size() && !space(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The first word after the marker's first occurrence + skip, when it names
// a device (at least 4 bytes, beginning with "disk").
std::optional<std::string> device_word(std::string_view line, std::string_view marker, size_t skip) {
  // `skip` counts from the start of the marker, not its end: with "Container disk" and 10 the rest
  // begins at "disk", so "Container disk3 ABC" gives "disk3".
  size_t at = line.find(marker);
  if (at == std::string_view::npos || at + skip > line.size()) return std::nullopt;
  auto w = words(line.substr(at + skip));
  if (w.empty() || w[0].size() < 4 || !w[0].starts_with("disk")) return std::nullopt;
  return std::string(w[0]);
}

// A reserve or quota of 0 becomes none, because `read_apfs_layout` tests these fields for
// presence, not for their value.
std::optional<uint64_t> nonzero(std::optional<uint64_t> v) {
  if (v && *v != 0) return v;
  return std::nullopt;
}

// Accepts one leading "+" and then digits only. The limit is checked after each digit, so the
// 64-bit value cannot wrap: 4294967295 passes, 4294967296 gives none.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Units are decimal, so "*500.3" with "GB" gives 500300000000. An unknown unit or unreadable
// number gives 0, which callers cannot tell from a real zero.
uint64_t size_in_bytes(std::string_view number, std::string_view unit) {
  while (!number.empty() && (number[0] == '*' || number[0] == '+')) number.remove_prefix(1);
  double mult = 0;
  if (unit == "B")
    mult = 1;
  else if (unit == "KB")
    mult = 1e3;
  else if (unit == "MB")
    mult = 1e6;
  else if (unit == "GB")
    mult = 1e9;
  else if (unit == "TB")
    mult = 1e12;
  else
    return 0;
  // `strtod` would also read hexadecimal, taking "0x10" as 16, so any "x" is refused first.
  if (number.empty() || number.find_first_of("xX") != std::string_view::npos) return 0;
  std::string text(number);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The whole word must be used up; "12abc" gives 0, not 12.
  if (end != text.c_str() + text.size()) return 0;
  double product = std::round(v * mult);
  if (std::isnan(product) || product <= 0) return 0;
  // The literal is 2^64. Converting a double that large to uint64_t is undefined, so the result
  // stops at the maximum before the cast.
  if (product >= 18446744073709551615.0) return kU64Max;
  return static_cast<uint64_t>(product);
}

}  // namespace

// Text before the first digit is skipped and the run ends at the first other character:
// "494384795648 B (494.4 GB)" gives 494384795648, but "1,024" gives 1.
std::optional<uint64_t> parse_byte_count(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
  if (i == text.size()) return std::nullopt;
  // The wider type holds one more digit on top of the largest u64, so overflow is noticed and
  // answered with none instead of wrapping.
  unsigned __int128 v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (v > kU64Max) return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

// Walks the lines with one container open at a time. Key lines fill that container or the volume
// added to it last, so the result depends on line order.
std::vector<ParsedContainer> parse_apfs_list(std::string_view text) {
  std::vector<ParsedContainer> out;
  std::optional<ParsedContainer> open;
  for (std::string_view line : listing_lines(text)) {
    if (line.find("APFS Container") == std::string_view::npos &&
        line.find("Container disk") != std::string_view::npos) {
      if (auto id = device_word(line, "Container disk", 10)) {
        // The next header is what completes a container; the last one has no header after it and
        // is added behind the loop.
        if (open) out.push_back(std::move(*open));
        open = ParsedContainer{};
        open->id = *id;
      }
      continue;
    }
    if (!open) continue;
    if (line.find("APFS Volume") == std::string_view::npos && line.find("Volume disk") != std::string_view::npos) {
      if (auto id = device_word(line, "Volume disk", 7)) {
        ParsedVolume v;
        v.id = *id;
        open->volumes.push_back(std::move(v));
      }
      continue;
    }
    // Every leading "|" of the tree drawing goes, also when spaces separate
    // them (the blocks of all but the last container are drawn nested).
    std::string_view kv = trim_unicode_white_space(line);
    while (!kv.empty() && kv[0] == '|') kv = trim_unicode_white_space(kv.substr(1));
    // Only the first colon separates, so "Name: A:B" keeps the value "A:B".
    size_t colon = kv.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim_unicode_white_space(kv.substr(0, colon));
    std::string_view value = trim_unicode_white_space(kv.substr(colon + 1));
    if (key == "Size (Capacity Ceiling)") {
      if (auto n = parse_byte_count(value)) open->capacity = *n;
      continue;
    }
    if (key == "APFS Physical Store Disk") {
      open->physical_store = std::string(value);
      continue;
    }
    // The keys below belong to a volume. Before the first volume line there is none to fill, and
    // `back()` on the empty list would be undefined.
    if (open->volumes.empty()) continue;
    ParsedVolume& last = open->volumes.back();
    if (key == "Name") {
      std::string_view name = value;
      // Cuts the case-sensitivity note: "Macintosh HD (Case-insensitive)" becomes "Macintosh HD".
      // An empty result leaves the name unset.
      if (size_t cut = name.find(" (Case-"); cut != std::string_view::npos) name = name.substr(0, cut);
      name = trim_unicode_white_space(name);
      if (!name.empty()) last.name = std::string(name);
    } else if (key == "Mount Point") {
      // An unmounted volume keeps an empty mount, which `read_apfs_layout` takes as not mounted.
      if (value != "Not Mounted") last.mount = std::string(value);
    } else if (key == "Snapshot Mount Point") {
      if (!value.empty() && value != "Not Mounted") {
        // A mounted snapshot supplies the mount point even when the volume's own line said "Not
        // Mounted", as long as its line comes later.
        last.mount = std::string(value);
        last.snapshot = true;
      }
    } else if (key == "APFS Volume Disk (Role)") {
      // Takes the role out of the parentheses: "disk3s1 (System)" gives "System". Without a role
      // the field ends up empty.
      size_t open_paren = value.find('(');
      if (open_paren == std::string_view::npos) {
        last.role.clear();
      } else {
        std::string_view role = value.substr(open_paren + 1);
        while (!role.empty() && role.back() == ')') role.remove_suffix(1);
        role = trim_unicode_white_space(role);
        if (role != "No specific role") last.role = std::string(role);
      }
    } else if (key == "Capacity Consumed") {
      if (auto n = parse_byte_count(value)) last.consumed = *n;
    } else if (key == "Capacity Reserve") {
      last.reserve = nonzero(parse_byte_count(value));
    } else if (key == "Capacity Quota") {
      last.quota = nonzero(parse_byte_count(value));
    }
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

// Digits must follow "disk": "disk10s2" gives "disk10", while "disk" and "disks1" give none.
std::optional<std::string> whole_disk_of(std::string_view store) {
  if (store.size() <= 4 || !store.starts_with("disk")) return std::nullopt;
  size_t i = 4;
  while (i < store.size() && store[i] >= '0' && store[i] <= '9') ++i;
  if (i == 4) return std::nullopt;
  return std::string(store.substr(0, i));
}

// Types without a readable name here pass through unchanged.
std::string partition_kind(std::string_view type) {
  if (type == "EFI") return "EFI";
  if (type == "Apple_HFS") return "HFS+";
  if (type == "Apple_APFS") return "APFS container";
  if (type == "Apple_APFS_ISC") return "iBoot system (ISC)";
  if (type == "Apple_APFS_Recovery") return "Recovery container";
  if (type == "Microsoft_Basic_Data") return "Basic data";
  return std::string(type);
}

// Stays in search mode until the header of `whole` appears, then reads rows up to the next "/dev/"
// header. Without that header the answer is none.
std::optional<PhysicalDisk> parse_disk_list(std::string_view text, std::string_view whole, std::string_view pool_id) {
  std::optional<PhysicalDisk> disk;
  for (std::string_view line : listing_lines(text)) {
    if (line.size() >= 5 && line.starts_with("/dev/")) {
      if (disk) break;
      std::string_view rest = line.substr(5);
      size_t space = rest.find(' ');
      std::string_view name = space == std::string_view::npos ? rest : rest.substr(0, space);
      while (!name.empty() && name.back() == ':') name.remove_suffix(1);
      // The full name is compared, so a search for "disk1" does not stop at the block of "disk10".
      if (name != whole) continue;
      disk = PhysicalDisk{};
      disk->id = std::string(whole);
      if (space != std::string_view::npos) {
        // Strips the colon and the outer parentheses: "/dev/disk0 (internal, physical):" leaves
        // "internal, physical".
        std::string_view detail = trim_unicode_white_space(rest.substr(space + 1));
        while (!detail.empty() && detail.back() == ':') detail.remove_suffix(1);
        while (!detail.empty() && (detail.front() == '(' || detail.front() == ')')) detail.remove_prefix(1);
        while (!detail.empty() && (detail.back() == '(' || detail.back() == ')')) detail.remove_suffix(1);
        disk->detail = std::string(detail);
      }
      continue;
    }
    if (!disk) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto number = parse_u32(trim_unicode_white_space(line.substr(0, colon)));
    // Rows begin with a number and a colon; a column heading such as "#:" fails here and is
    // skipped.
    if (!number) continue;
    auto w = words(line.substr(colon + 1));
    if (w.size() < 4) continue;
    size_t n = w.size();
    // Columns are taken from the end because names may contain spaces. In "2: Apple_APFS Container
    // disk3 494.4 GB disk0s2" the last three words are size, unit and device, and the first is the
    // type.
    std::string_view device = w[n - 1], unit = w[n - 2], size_text = w[n - 3];
    uint64_t size = size_in_bytes(size_text, unit);
    // Row 0 describes the whole disk, so it sets the disk's size and adds no partition.
    if (*number == 0) {
      disk->size = size;
      continue;
    }
    Partition p;
    p.id = std::string(device);
    p.size = size;
    p.kind = partition_kind(w[0]);
    // The bound keeps the word after "Container" clear of the last three columns: with 6 words,
    // index 1 is the last one tried and index 2 is compared with the pool.
    for (size_t i = 0; i + 5 <= n; ++i) {
      if (w[i] == "Container") {
        p.current = i + 1 < n && w[i + 1] == pool_id;
        break;
      }
    }
    disk->partitions.push_back(std::move(p));
  }
  return disk;
}

std::optional<DriveLayout> read_apfs_layout(const fs::path& folder, DriveProbe& probe) {
  auto listing = probe.run_diskutil("apfs", "list");
  if (!listing) return std::nullopt;
  auto containers = parse_apfs_list(*listing);
  // The container of the volume with the longest mount above the folder.
  const ParsedContainer* chosen = nullptr;
  // `chosen` points into `containers`, which must stay unchanged from here on. Of equally long
  // mounts the first listed wins.
  size_t chosen_len = 0;
  for (const ParsedContainer& c : containers)
    for (const ParsedVolume& v : c.volumes) {
      if (v.mount.empty() || !path_has_prefix(folder, v.mount)) continue;
      if (!chosen || v.mount.size() > chosen_len) {
        chosen = &c;
        chosen_len = v.mount.size();
      }
    }
  if (!chosen) return std::nullopt;
  // The volume whose available space stands for the pool. Volumes with a quota are passed over,
  // since their own limit can make that figure smaller; the usual system mounts go before other
  // mounted volumes.
  const ParsedVolume* system = nullptr;
  for (const ParsedVolume& v : chosen->volumes)
    if (!v.quota && (v.mount == "/System/Volumes/Data" || v.mount == "/")) {
      system = &v;
      break;
    }
  if (!system)
    for (const ParsedVolume& v : chosen->volumes)
      if (!v.quota && !v.mount.empty()) {
        system = &v;
        break;
      }
  const ParsedVolume* scanned = nullptr;
  for (const ParsedVolume& v : chosen->volumes)
    if (!v.mount.empty() && path_has_prefix(folder, v.mount) && (!scanned || v.mount.size() >= scanned->mount.size()))
      scanned = &v;
  std::optional<std::string> scanned_mount;
  // For a scan inside "/" the volume mounted at the data path gets the `scanned` mark below, not
  // the one at "/".
  if (scanned) scanned_mount = scanned->mount == "/" ? std::string("/System/Volumes/Data") : scanned->mount;

  std::optional<uint64_t> sys = system ? probe.available_at(system->mount) : std::nullopt;
  std::optional<uint64_t> own = scanned ? probe.available_at(scanned->mount) : std::nullopt;
  DriveLayout layout;
  if (sys)
    layout.free = (scanned && scanned->quota && own) ? std::min(*sys, *own) : *sys;
  else
    layout.free = own.value_or(0);
  layout.pool_id = chosen->id;
  layout.capacity = chosen->capacity;
  for (const ParsedVolume& v : chosen->volumes) {
    // Unused volumes are left out, but one with a quota stays even at zero use.
    if (v.consumed == 0 && !v.quota) continue;
    DriveVolume d;
    d.id = v.id;
    d.name = v.name;
    d.role = v.role;
    d.mount = v.mount;
    d.reserve = v.reserve;
    d.quota = v.quota;
    d.snapshot = v.snapshot;
    d.charged = v.consumed;
    d.used = v.consumed;
    // With a reserve, the volume's own report may differ from what the pool is charged. `used`
    // takes the report when there is one; `charged` keeps the listed figure.
    if (v.reserve && !v.mount.empty())
      if (auto used = probe.volume_space_used(v.mount)) d.used = *used;
    d.scanned = scanned_mount && !v.mount.empty() && v.mount == *scanned_mount;
    layout.volumes.push_back(std::move(d));
  }
  // Largest charge first, then by name; full ties keep the listing order.
  std::stable_sort(layout.volumes.begin(), layout.volumes.end(), [](const DriveVolume& a, const DriveVolume& b) {
    if (a.charged != b.charged) return a.charged > b.charged;
    return a.name < b.name;
  });
  if (auto whole = whole_disk_of(chosen->physical_store))
    if (auto text = probe.run_diskutil("list", *whole)) layout.disk = parse_disk_list(*text, *whole, layout.pool_id);
  return layout;
}

namespace {

// Linux has no diskutil: no listing, so no layout.
class HostProbe final : public DriveProbe {
 public:
  std::optional<std::string> run_diskutil(std::string_view, std::string_view) override { return std::nullopt; }
  std::optional<uint64_t> available_at(const fs::path& path) override {
    auto stats = volume_statistics(path);
    if (!stats) return std::nullopt;
    return stats->available;
  }
  std::optional<uint64_t> volume_space_used(const fs::path&) override { return std::nullopt; }
};

}  // namespace

DriveProbe& host_drive_probe() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes this initialization thread-safe.
  static HostProbe probe;
  return probe;
}

std::optional<DriveLayout> read_apfs_layout(const fs::path& folder) {
  return read_apfs_layout(folder, host_drive_probe());
}

}  // namespace fw::disk_usage
