#pragma once
// Measuring folders that a scan left unlisted as privacy-protected, and the
// allowed-folders file that remembers every folder opened that way
// ("disk-usage-allowed.json" in the application configuration folder, one
// compact JSON array of absolute paths, oldest first, no path twice).
//
// Every read-modify-write of the file holds one process-wide lock, so a
// measure and the prune after a scan never lose each other's entries.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "disk_usage/disk_usage_state.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

// "<config>/com.marlowen.Fennowick/disk-usage-allowed.json" ($XDG_CONFIG_HOME,
// else ~/.config), none without a home folder.
std::optional<fs::path> allowed_folders_file();
// The list; a missing or unreadable file or other content gives an empty list.
std::vector<fs::path> read_allowed_folders();
// Replaces the file with the list less its repeats (the first of equal
// paths kept). Failures are ignored; a path that is not UTF-8 fails the
// whole write and the old content stays.
void write_allowed_folders(const std::vector<fs::path>& folders);
// Adds the folders to what the file holds now.
void remember_allowed_folders(const std::vector<fs::path>& folders);
// After a finished scan of `root`: drops the entries whose folder is in the
// tree and could not be read. The file is rewritten only when one went.
void prune_allowed_folders(const fs::path& root, const ScanNode& tree);

struct MeasureResult {
  std::optional<ScanSummary> summary;
  std::vector<std::string> refused;
  bool cancelled = false;
};

struct MeasuredFolder {
  Crumbs crumbs;
  ScanNode tree;
};

// Progress of one measured folder: its path, files and bytes so far.
using MeasureProgress = std::function<void(const std::string& path, uint64_t files, uint64_t bytes)>;

// The command's body: each picked protected folder is scanned on its own
// and put into the current tree in place of its unlisted node.
Result<MeasureResult> measure_folders(DiskUsageState& state, const std::vector<Crumbs>& picked,
                                      const MeasureProgress& progress);

// Puts the measured folders into the stored tree when the generation is
// still `generation` and no scan runs; the new summary, or none.
std::optional<ScanSummary> apply_measured_folders(DiskUsageState& state, uint64_t generation,
                                                  std::vector<MeasuredFolder> measured);

void cancel_measure(DiskUsageState& state);

}  // namespace fw::disk_usage
