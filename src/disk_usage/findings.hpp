#pragma once
// Findings beside the map of a scan: large folders that can be rebuilt or
// downloaded again (by their reclaim reason), agents' work trees, old
// experiment folders of agents, and folders whose files live in the cloud.
// They only read the labelled tree.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disk_usage/scan_node.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct Finding {
  Crumbs crumbs;
  std::string name;
  std::string path;
  uint64_t bytes = 0;
  uint64_t files = 0;
  std::string kind;
  std::string detail;
};

inline constexpr uint64_t kMinFindingBytes = 64ull * 1024 * 1024;
inline constexpr uint32_t kDefaultFindingLimit = 8;
inline constexpr size_t kMaxCloudFindings = 12;
inline constexpr int64_t kStaleSeconds = 30 * 24 * 3600;

// Reclaimable, worktrees and stale findings of at least 64 MiB below the
// focus, largest first, at most `limit`; crumbs relative to the focus.
std::vector<Finding> collect_findings(const ScanNode& focus, const fs::path& focus_path, uint64_t now_s, uint32_t limit,
                                      bool apparent, bool include_hidden);
// Cloud folders below the focus of any size, largest first, at most 12.
std::vector<Finding> cloud_findings(const ScanNode& focus, const fs::path& focus_path, bool apparent,
                                    bool include_hidden);
// Both lists for a focus given by crumbs from the root, with crumbs from the
// root; none when the focus does not address a node.
std::optional<std::vector<Finding>> findings_at(const ScanNode& root, const fs::path& root_path, const Crumbs& focus,
                                                uint64_t now_s, uint32_t limit, bool apparent, bool include_hidden);

}  // namespace fw::disk_usage
