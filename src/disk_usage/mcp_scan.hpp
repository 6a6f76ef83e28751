#pragma once
// Disk Usage for AI agents: one scan at a time on a thread of its own, apart
// from the window's scan and without window events, its progress for the
// tool that waits on it, the finished scan kept in memory for a while, and
// the summary of what takes space in a scanned folder. Plain blocking
// functions over the managed McpScanState; the MCP disk-usage tools call
// them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "disk_usage/disk_usage_state.hpp"
#include "disk_usage/scan_engine.hpp"
#include "disk_usage/scan_node.hpp"
#include "disk_usage/summary.hpp"

namespace fw::disk_usage {

struct McpScanReport {
  enum class Outcome { Running, Finished, Failed };
  std::string root;
  Outcome outcome = Outcome::Running;
  std::string failure;
  // {elapsed_s, folder, seen_so_far: null | {bytes, files, folders, now_in, unreadable}}
  nlohmann::json report;
};

// The agents' scan as managed state, apart from the window's
// (DiskUsageState): the slot of the running or last scan, the tree of the
// last scan kept in memory for the summaries, and the threads serving them,
// which hold the state while they run. Only mcp_scan.cpp reaches its parts;
// `mutex` and `kept_mutex` are never held together, and `load_mutex` is
// taken before `kept_mutex`.
struct McpScanState {
  using Clock = std::chrono::steady_clock;

  struct Slot {
    bool used = false;  // a scan was started
    std::filesystem::path root;
    std::optional<ScanProgress> progress;
    McpScanReport::Outcome outcome = McpScanReport::Outcome::Running;
    std::string failure;
    Clock::time_point started;
  };
  struct Kept {
    std::filesystem::path root;
    std::shared_ptr<const ScanNode> tree;
    ScanSummary summary;
    uint64_t stamp = 0;  // the saved scan's time, ms since the Unix epoch
    Clock::time_point last_used;
  };

  // The slot, the running scan's cancel flag and the threads' book-keeping.
  std::mutex mutex;
  Slot slot;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool stopping = false;            // stop_mcp_scans ran: no new scan starts
  bool reaper_started = false;      // the thread that drops an idle kept scan
  size_t threads = 0;               // scan and reaper threads still running
  std::condition_variable changed;  // `stopping` raised or a thread ended

  std::mutex kept_mutex;
  std::optional<Kept> kept;

  std::mutex load_mutex;  // one saved scan read into `kept` at a time
};

// Starts a scan of the folder for an agent: true when one was started,
// false when a scan of the same folder is already running. Refused while
// the window scans, while another folder is being scanned for an agent, or
// once the scans were stopped.
Result<bool> start_mcp_scan(const std::shared_ptr<McpScanState>& scans, const std::shared_ptr<DiskUsageState>& state,
                            std::string_view path, bool full);

// The running or last scan started for an agent; none before the first.
std::optional<McpScanReport> mcp_scan_report(McpScanState& scans);

// What takes space in `folder` (default the root) of the freshest scan of
// `path` (default: the window's scan, else the last agent scan), with at
// most `top` largest items. Never scans.
Result<nlohmann::json> summarize_scan(const std::shared_ptr<McpScanState>& scans,
                                      const std::shared_ptr<DiskUsageState>& state,
                                      const std::optional<std::string>& path, const std::optional<std::string>& folder,
                                      uint32_t top);

// Drops the kept scan when it was not used for `idle_seconds`; tells whether
// it dropped one. Tests call it; a background thread calls it every minute.
bool kept_scan_expire(McpScanState& scans, uint64_t idle_seconds);

// At the end of the run: cancels the running scan, ends the thread that
// drops idle kept scans and refuses new scans, then waits up to `limit` for
// their threads to end (a scan that finished first is still saved); tells
// whether they all ended.
bool stop_mcp_scans(McpScanState& scans, std::chrono::milliseconds limit);

}  // namespace fw::disk_usage
