#pragma once
// The scan lifecycle of the Disk Usage page: starting, cancelling and
// reporting the one scan of the window, opening a saved scan in its place,
// and the shared way every reader reaches the stored tree. Plain blocking
// functions; the command handlers and the MCP tools call them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "disk_usage/disk_usage_state.hpp"
#include "disk_usage/platform/change_history.hpp"
#include "disk_usage/scan_engine.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

// Where a scan reports to the window. Called on the scan's threads.
class ScanEvents {
 public:
  virtual ~ScanEvents() = default;
  virtual void progress(uint64_t generation, const ScanProgress& progress) = 0;
  virtual void ready(const ScanSummary& summary) = 0;
  virtual void error(uint64_t generation, bool cancelled, const std::string& message) = 0;
};

// The trimmed text as the canonical folder to scan, or one sentence:
// "Choose a folder to scan.", "{} does not exist.",
// "Choose a folder, not a file." or the system's error.
Result<fs::path> check_scan_folder(std::string_view text);
// "<cache>/disk-usage/scan-{fnv1a:x}.fwdu", none without a cache folder.
std::optional<fs::path> saved_scan_path(const fs::path& root);
// Removes what killed saves of scans left in the saved scans' folder (run at
// start-up, on the pruning thread: the temporaries' fixed names carry no
// owner for the program-wide pruning to judge).
void prune_saved_scan_temps();

struct CurrentScan {
  fs::path root;
  std::shared_ptr<const ScanNode> tree;
};
// The stored tree, or "Scan a folder first.".
Result<CurrentScan> current_scan(DiskUsageState& state);

// Starts a scan of the folder on the thread "disk-usage-scan" and answers
// its generation. A running scan is cancelled. Without `full`, the stored
// tree of the same root and choice (or else its saved scan) is reused.
// The request of a new scan of `root`, shared by the window's and the MCP
// scans: it reuses `previous` (the tree of the scan before, when there is
// one) through the folders the change journal names since `previous_marker`
// when the journal can replay them, else by folder modification times since
// `previous_start`; the allowed folders are read in. Also answers the
// journal's marker for the new scan and its origin, "scan" or "update".
// The caller sets the cancel flag and the progress callback.
struct PreparedScan {
  ScanRequest request;
  std::optional<Marker> marker;
  std::string origin;
};
PreparedScan prepare_scan(const fs::path& root, bool one_filesystem, std::optional<ScanNode> previous,
                          const std::optional<Marker>& previous_marker, uint64_t previous_start);

Result<uint64_t> start_scan(std::shared_ptr<DiskUsageState> state, std::shared_ptr<ScanEvents> events,
                            std::string_view path, bool one_filesystem, bool full);
void cancel_scan(DiskUsageState& state);

struct DiskUsageStatus {
  bool scanning = false;
  uint64_t generation = 0;
  std::string root;
  std::optional<ScanSummary> summary;
  std::optional<std::string> error;
};
DiskUsageStatus scan_status(DiskUsageState& state);

// Makes the saved scan of the folder the current scan and answers its
// summary; none when nothing was loaded (no usable file, a scan running).
// Blocks on the file.
Result<std::optional<ScanSummary>> open_saved_scan_of(DiskUsageState& state, std::string_view path);

// The space of the loaded scan's drive now; none without a loaded scan.
std::optional<DriveNow> drive_now(DiskUsageState& state);

}  // namespace fw::disk_usage
