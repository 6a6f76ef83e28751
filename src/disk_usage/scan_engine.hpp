#pragma once
// The folder scan engine: turns one folder into a finished size tree,
// listing folders in parallel on up to 8 worker threads that share a
// first-in-first-out queue of folder jobs. Each folder becomes a node once
// its own listing and all its sub-folders are done, so the tree is built
// bottom-up while the workers run. The engine reports progress through a
// callback (on any worker thread, at most one report per 150 ms), stops
// early when its cancel flag is raised, can stay on one file system, and can
// reuse an earlier tree of the same root.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk_usage/mounts.hpp"
#include "disk_usage/scan_node.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

// How an earlier tree may be reused. Plain: trust folders whose
// modification time is unchanged and older than the earlier scan's start
// (whole seconds since the Unix epoch). Update: the change history named the
// folders whose own entries changed and those to read again whole.
struct ReuseMode {
  enum class Kind { None, Plain, Update };
  Kind kind = Kind::None;
  uint64_t start_s = 0;
  std::set<fs::path> changed;
  std::set<fs::path> rescan;
};

struct ScanProgress {
  std::string root;
  std::string current;
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t bytes = 0;
  uint64_t errors = 0;
};

struct ScanRequest {
  fs::path root;  // absolute folder
  bool one_filesystem = true;
  std::optional<ScanNode> previous;  // earlier tree of the same root, consumed
  ReuseMode reuse;
  std::vector<fs::path> allowed_folders;
  bool protect_check = false;  // leave privacy-protected user folders unlisted
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::function<void(const ScanProgress&)> on_progress;
};

struct ScanResult {
  ScanNode tree;
  std::optional<VolumeStats> stats;
  fs::path root;
  fs::path disk_root;
  uint64_t elapsed_ms = 0;
  uint64_t errors = 0;
  std::vector<std::string> messages;        // first 40 "{path}: {error}"
  std::vector<std::string> skipped_mounts;  // first 24
  uint64_t reused_dirs = 0;
};

// A scan that did not produce a tree; `cancelled` for "scan cancelled".
struct ScanFailure {
  std::string message;
  bool cancelled = false;
};

struct ScanOutcome {
  std::optional<ScanResult> result;
  ScanFailure failure;
  bool ok() const { return result.has_value(); }
};

// Blocks until the tree is finished, the scan fails or it is cancelled.
ScanOutcome run_scan(ScanRequest request);

inline constexpr size_t kMaxMessages = 40;
inline constexpr size_t kMaxSkippedMounts = 24;
inline constexpr uint64_t kProgressIntervalMs = 150;
// Files at least this large are sized again when their folder is reused.
inline constexpr uint64_t kRecheckBytes = 64ull * 1024 * 1024;

}  // namespace fw::disk_usage
