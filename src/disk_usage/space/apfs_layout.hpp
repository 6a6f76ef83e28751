#pragma once
// How the drive that holds a folder is built: the APFS container (the
// pool), its volumes with what each uses, and the physical disk with its
// partitions, read from the listings of macOS's `diskutil`.
//
// Linux has no counterpart: the host probe answers no listing, so
// `read_apfs_layout` answers none there and callers use the plain
// file-system figures. The parsers are pure functions of the listing text.
// Nothing here fails loudly: what does not parse stays empty or zero.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct DriveVolume {
  std::string id;
  std::string name;
  std::string role;
  std::string mount;
  std::string fs = "apfs";
  uint64_t used = 0;
  uint64_t charged = 0;
  std::optional<uint64_t> reserve;
  std::optional<uint64_t> quota;
  bool snapshot = false;
  bool scanned = false;
  bool operator==(const DriveVolume&) const = default;
};

struct Partition {
  std::string id;
  std::string kind;
  uint64_t size = 0;
  bool current = false;
  bool operator==(const Partition&) const = default;
};

struct PhysicalDisk {
  std::string id;
  std::string detail;
  uint64_t size = 0;
  std::vector<Partition> partitions;
  bool operator==(const PhysicalDisk&) const = default;
};

struct DriveLayout {
  std::string pool_kind = "APFS container";
  std::string pool_id;
  uint64_t capacity = 0;
  uint64_t free = 0;
  std::vector<DriveVolume> volumes;
  std::optional<PhysicalDisk> disk;
  bool operator==(const DriveLayout&) const = default;
};

// Working records of the container listing.
struct ParsedVolume {
  std::string id, name, role, mount;
  uint64_t consumed = 0;
  bool snapshot = false;
  std::optional<uint64_t> reserve, quota;
};
struct ParsedContainer {
  std::string id;
  std::string physical_store;
  std::vector<ParsedVolume> volumes;
  uint64_t capacity = 0;
};

// What the layout reader asks of the system; tests give their own.
class DriveProbe {
 public:
  virtual ~DriveProbe() = default;
  // Standard output of `diskutil a b` when it ran and exited with 0.
  virtual std::optional<std::string> run_diskutil(std::string_view a, std::string_view b) = 0;
  // Bytes available to the user on the file system of the path.
  virtual std::optional<uint64_t> available_at(const fs::path& path) = 0;
  // The used space a mounted volume reports for itself.
  virtual std::optional<uint64_t> volume_space_used(const fs::path& mount) = 0;
};
// The probe of this system (no listing on Linux).
DriveProbe& host_drive_probe();

// The first unbroken run of ASCII digits as a decimal u64.
std::optional<uint64_t> parse_byte_count(std::string_view text);
// The containers of `diskutil apfs list`.
std::vector<ParsedContainer> parse_apfs_list(std::string_view text);
// The whole disk `whole` from `diskutil list <whole>`; partitions holding
// `pool_id` are marked current.
std::optional<PhysicalDisk> parse_disk_list(std::string_view text, std::string_view whole, std::string_view pool_id);
// The whole-disk name of a physical store ("disk0s2" → "disk0").
std::optional<std::string> whole_disk_of(std::string_view store);
// The readable kind of a partition type.
std::string partition_kind(std::string_view type);

// The layout of the drive that holds the absolute folder, or none.
std::optional<DriveLayout> read_apfs_layout(const fs::path& folder, DriveProbe& probe);
std::optional<DriveLayout> read_apfs_layout(const fs::path& folder);

}  // namespace fw::disk_usage
