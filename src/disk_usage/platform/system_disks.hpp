#pragma once
// The system's list of mounted disks for the start screen: real file
// systems (kernel, memory and container-internal ones left out) with their
// space. Read fresh at every call.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disk_usage/mounts.hpp"

namespace fw::disk_usage::platform {

struct SystemDisk {
  std::string name;  // raw bytes, e.g. the device "/dev/nvme0n1p2"
  std::filesystem::path mount;
  std::string fs;  // raw bytes
  uint64_t total = 0;
  uint64_t available = 0;
  bool removable = false;
};

std::vector<SystemDisk> system_disks();
// Whether a mount entry names a disk a user would pick.
bool lists_as_disk(const MountEntry& m);

}  // namespace fw::disk_usage::platform
