#pragma once
// The summary of a finished scan (also sent to the window, saved in the
// scan file and read by MCP tools) and the drive facts around a scan: the
// mounted drives, the volume that holds a folder, its space now.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disk_usage/scan_engine.hpp"
#include "disk_usage/space/apfs_layout.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct ScanSummary {
  uint64_t generation = 0;
  std::string root;
  std::string name;
  uint64_t allocated = 0;
  uint64_t apparent = 0;
  uint64_t allocated_visible = 0;
  uint64_t apparent_visible = 0;
  uint64_t files = 0;
  uint64_t files_visible = 0;
  uint64_t dirs = 0;  // folders below the scanned folder
  uint64_t errors = 0;
  std::vector<std::string> messages;
  std::vector<std::string> skipped_mounts;
  uint64_t elapsed_ms = 0;
  uint64_t scanned_at_ms = 0;
  bool one_filesystem = true;
  std::string disk_root;
  std::string volume_name;
  std::string volume_fs;
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t available = 0;
  std::optional<DriveLayout> drive;
  std::string origin;  // "scan", "update" or "saved"
  uint64_t reused_dirs = 0;
  bool operator==(const ScanSummary&) const = default;
};

// One mounted drive of the start screen.
struct DriveEntry {
  std::string name;
  std::string mount;
  std::string fs;
  uint64_t total = 0;
  uint64_t available = 0;
  bool removable = false;
};

// Space of the drive of the loaded scan, measured now.
struct DriveNow {
  std::optional<DriveLayout> drive;
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t available = 0;
};

// The mounted drives with a size, one per mount point, largest first.
std::vector<DriveEntry> list_drives();

// The summary of a finished scan; never fails.
ScanSummary build_scan_summary(uint64_t generation, bool one_filesystem, const ScanResult& result,
                               const std::string& origin);
// Totals and folder count of the summary from a (changed) tree's root.
void set_summary_totals(ScanSummary& summary, const ScanNode& root);
// Capacity, free and available space and the drive layout of the volume
// that holds the root, as they are now.
void refresh_volume_space(ScanSummary& summary, const fs::path& root);
// The same figures as a DriveNow.
DriveNow measure_drive(const fs::path& root);
// The topmost mount point of the volume that holds the folder, or the
// folder itself.
fs::path volume_root_of(const fs::path& folder);

}  // namespace fw::disk_usage
