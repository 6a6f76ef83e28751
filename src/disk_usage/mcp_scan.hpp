#pragma once
// Disk Usage for AI agents: one scan at a time on a thread of its own, apart
// from the window's scan and without window events, its progress for the
// tool that waits on it, the finished scan kept in memory for a while, and
// the summary of what takes space in a scanned folder. Plain blocking
// functions; the MCP disk-usage tools call them.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "disk_usage/disk_usage_state.hpp"

namespace fw::disk_usage {

// Starts a scan of the folder for an agent: true when one was started,
// false when a scan of the same folder is already running. Refused while
// the window scans or while another folder is being scanned for an agent.
Result<bool> start_mcp_scan(const std::shared_ptr<DiskUsageState>& state, std::string_view path, bool full);

struct McpScanReport {
  enum class Outcome { Running, Finished, Failed };
  std::string root;
  Outcome outcome = Outcome::Running;
  std::string failure;
  // {elapsed_s, folder, seen_so_far: null | {bytes, files, folders, now_in, unreadable}}
  nlohmann::json report;
};
// The running or last scan started for an agent; none before the first.
std::optional<McpScanReport> mcp_scan_report();

// What takes space in `folder` (default the root) of the freshest scan of
// `path` (default: the window's scan, else the last agent scan), with at
// most `top` largest items. Never scans.
Result<nlohmann::json> summarize_scan(const std::shared_ptr<DiskUsageState>& state,
                                      const std::optional<std::string>& path, const std::optional<std::string>& folder,
                                      uint32_t top);

// Drops the kept scan when it was not used for `idle_seconds`; tells whether
// it dropped one. Tests call it; a background thread calls it every minute.
bool kept_scan_expire(uint64_t idle_seconds);

}  // namespace fw::disk_usage
