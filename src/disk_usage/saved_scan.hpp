#pragma once
// The saved scan of a root: one Zstandard stream holding "FWDU", format
// version 1, a JSON header (root, one-file-system choice, summary, change
// marker) and the size tree as compact depth-first node records. Totals and
// labels are not stored; they are computed again after loading.
//
// Saving never fails loudly: a failure is one line on standard error and an
// older file stays as it was. Loading answers none for any problem.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "base/hash.hpp"
#include "disk_usage/platform/change_history.hpp"
#include "disk_usage/scan_node.hpp"
#include "disk_usage/summary.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct SavedHeader {
  std::string root;
  bool one_filesystem = true;
  ScanSummary summary;
  std::optional<Marker> marker;
};

struct LoadedScan {
  SavedHeader header;
  ScanNode tree;  // finished: totals, order, labels
};

enum class OneFilesystemWish { Yes, No, Either };

inline constexpr uint32_t kSavedHeaderLimit = 16 * 1024 * 1024;
inline constexpr uint32_t kSavedNameLimit = 65536;

// "scan-{hash:x}.fwdu" for the root path's bytes.
std::string saved_scan_file_name(const fs::path& root);

// Removes the stale "scan-….tmp" files of the folder, whichever scan they
// belonged to: a save cut short by a crash leaves its temporary behind. One
// that a running save holds stays.
void remove_stale_scan_temps(const fs::path& folder);

// Writes the file through its temporary sibling ("….tmp"), synced, and the
// one replace path (fw::replace_if_unchanged): a saved file that another
// copy of the program replaced while this save ran is kept. Stale
// temporaries that killed saves left in the folder go first; a temporary
// that a running save of another process holds is never written over.
// Saves of one process never interleave.
void save_scan(const fs::path& file, const fs::path& root, bool one_filesystem, const ScanSummary& summary,
               const std::optional<Marker>& marker, const ScanNode& tree);
// The header alone.
Result<SavedHeader> open_saved_scan(const fs::path& file);
// The header and the finished tree when the file is a readable scan of this
// root made with a matching one-file-system choice. A stale temporary of the
// file that a killed save left is removed first.
std::optional<LoadedScan> load_saved_scan(const fs::path& file, const fs::path& root, OneFilesystemWish wish);

}  // namespace fw::disk_usage
