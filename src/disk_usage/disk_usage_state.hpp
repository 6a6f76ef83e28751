#pragma once
// The managed Disk Usage state: the current scan (one at a time) and its
// stored tree, all behind one mutex. At start no scan has run and none is
// running.
//
// Scans are numbered by `generation`: every start raises the cancel flags of
// the running scan and measure and raises the number; only work of the
// newest generation may store a tree, a summary or an error, clear
// `scanning` or send a global event. The stored tree is immutable once
// stored and shared with readers, who keep their reference after the state
// drops it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "disk_usage/platform/change_history.hpp"
#include "disk_usage/scan_node.hpp"
#include "disk_usage/summary.hpp"

namespace fw::disk_usage {

struct DiskUsageState {
  std::mutex mutex;
  std::filesystem::path root;  // the canonical folder of the current or last scan
  std::optional<ScanSummary> summary;
  std::optional<std::string> error;  // the last failed scan (never set for a cancelled one)
  std::optional<Marker> marker;      // change-history position taken before the stored tree was scanned
  std::shared_ptr<std::atomic<bool>> scan_cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> measure_cancel = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = 0;
  std::shared_ptr<ScanNode> tree;
  bool scanning = false;
  bool one_filesystem = true;
};

}  // namespace fw::disk_usage
