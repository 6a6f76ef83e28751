#pragma once
// Removing marked items of the current scan: the guard that refuses
// dangerous paths, the move to the Trash or the permanent deletion, and the
// update of the stored tree and summary afterwards (saved again in the
// background). Also the list of folders left unlisted for privacy and the
// reveal of an item in the file manager.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "disk_usage/disk_usage_state.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct TrashedItem {
  std::string path;
  uint64_t bytes = 0;
};
struct FailedRemoval {
  std::string path;
  std::string message;
};
struct TrashResult {
  std::vector<TrashedItem> trashed;
  std::vector<FailedRemoval> failed;
  uint64_t freed = 0;
  std::optional<ScanSummary> summary;
};

struct LockedItem {
  Crumbs crumbs;
  std::string name;
  std::string path;
  std::string reason;
};

inline constexpr size_t kMaxMarks = 2000;

// Folders that belong to the operating system and its packages, tested
// component-wise. The library and program folders that are links on Debian
// (/lib → usr/lib, …) are listed themselves so a path through the link is
// refused like the folder it leads to.
inline constexpr std::string_view kProtectedPrefixes[] = {
    "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/usr", "/etc",
    "/boot", "/nix",  "/dev", "/proc",  "/sys",   "/run",    "/var", "/opt",
};
// Folders where other disks are mounted (tested for equality).
inline constexpr std::string_view kMountFolders[] = {"/mnt", "/media"};
inline constexpr std::string_view kUsersFolders[] = {"/home"};

// None when the path may be removed, else the refusal sentence. `home` is
// the user's home folder (none when the system gives none).
std::optional<std::string> removal_guard(const fs::path& path, const fs::path& root,
                                         const std::optional<fs::path>& home);
std::optional<std::string> removal_guard(const fs::path& path, const fs::path& root);

// Moves the item to the Trash, or deletes it with everything inside. The
// item is reached again without following links and, when the scan knew
// its (device, inode), must still be that item.
Status trash_item(const fs::path& path, const std::optional<LinkId>& expected);
Status delete_item(const fs::path& path, const std::optional<LinkId>& expected);

// The whole command: marks checked, items removed one by one, the stored
// tree updated when the scan is unchanged.
Result<TrashResult> trash_marked(DiskUsageState& state, std::vector<Crumbs> marks, bool apparent, bool permanent);

// Takes the removed items out of the stored tree when the generation is
// still `generation` and no scan runs; the new summary, or none.
std::optional<ScanSummary> apply_removals(DiskUsageState& state, uint64_t generation, std::vector<Crumbs> removed);

// The protected folders of the current scan, or "Scan a folder first.".
Result<std::vector<LockedItem>> locked_items(DiskUsageState& state);

// Shows the item in the file manager (through its D-Bus interface), else
// opens the folder that holds it.
Status reveal_item(DiskUsageState& state, const Crumbs& crumbs);

// Changes the stored tree when the generation is still `generation` and no
// scan runs: totals, order and labels made again, the summary's totals and
// drive figures renewed under the next generation, the scan saved in the
// background. The new summary, or none (nothing changed).
std::optional<ScanSummary> change_stored_tree(DiskUsageState& state, uint64_t generation,
                                              const std::function<void(ScanNode&)>& change);

// Runs the saved-scan write of a changed tree on a thread of its own; the
// caller does not wait. Without a thread the save is skipped (a line on
// standard error): the tree is stored already and the next scan saves it.
void save_in_background(const fs::path& root, bool one_filesystem, ScanSummary summary, std::optional<Marker> marker,
                        std::shared_ptr<const ScanNode> tree);

}  // namespace fw::disk_usage
