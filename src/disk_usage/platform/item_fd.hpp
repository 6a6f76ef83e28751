#pragma once
// Reaching an item of a finished scan again without trusting its path: the
// folder that holds it is opened component by component from "/" and no
// link on the way is followed, so a folder swapped for a link after the
// scan cannot redirect a removal elsewhere. The item itself is then named
// relative to that descriptor and checked against the (device, inode) pair
// the scan saw, when it saw one.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "base/fd.hpp"
#include "disk_usage/scan_node.hpp"

namespace fw::disk_usage::platform {

namespace fs = std::filesystem;

using fw::Fd;

// The folder that holds an item, opened without following links, and the
// item's name in it with its metadata (not following the item if it is a
// link).
struct HeldItem {
  Fd parent;
  std::string name;
  struct stat st {};
};

inline constexpr const char* kPathChanged =
    "A folder on the way to this item was replaced since the scan. Scan again before removing it.";
inline constexpr const char* kItemChanged = "This item was replaced since the scan. Scan again before removing it.";
inline constexpr const char* kItemGone = "That item is no longer there.";

// Opens the item's folder and reads the item. Sentences: kItemGone when the
// item or a folder on its way is missing, kPathChanged when a component on
// the way is a link or not a folder, kItemChanged when `expected` is given
// and the item's device and inode differ, else the system's error text.
Result<HeldItem> hold_item(const fs::path& path, const std::optional<LinkId>& expected);

// Removes the held item: a folder with everything inside (walked by
// descriptors, never leaving its file system, never following a link), a
// file or a link as one entry. Anything else: "That item cannot be deleted.".
// A failure inside a folder does not stop the walk; the first failure is
// answered once everything removable is gone.
Status delete_held(const HeldItem& item);

}  // namespace fw::disk_usage::platform
