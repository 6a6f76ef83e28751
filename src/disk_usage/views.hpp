#pragma once
// Read-only views of a stored size tree: the nested map around a focus
// folder, the details of one item, the item that a path names, and the
// totals of marked items. All work on a shared, immutable tree without
// holding the state lock; a view touches only the window it lists.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk_usage/scan_node.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct ViewOptions {
  Crumbs focus;
  uint32_t depth = 1;     // 0 is taken as 1
  bool files = false;     // values count files
  bool apparent = false;  // byte values are logical sizes
  bool include_hidden = false;
  std::string filter;          // trimmed, ASCII-lowercased; empty for none
  uint32_t max_children = 80;  // 0 is taken as 1
  uint32_t child_skip = 0;     // the focus only
};
// The options from the command's arguments (metric, size and filter texts).
ViewOptions make_view_options(Crumbs focus, uint32_t depth, std::string_view metric, std::string_view size,
                              bool include_hidden, std::string_view filter, std::optional<uint32_t> max_children,
                              std::optional<uint32_t> child_skip);

struct AncestorEntry {
  std::string name;
  Crumbs crumbs;
};

struct ViewNode {
  Crumbs crumbs;
  std::string name;
  std::string_view kind;
  uint64_t value = 0;
  uint64_t allocated = 0, apparent = 0, files = 0, dirs = 0;
  uint64_t own_allocated = 0, own_apparent = 0;
  int64_t modified = 0;
  std::string_view category;
  std::optional<std::string_view> reclaim;
  bool read_error = false;
  bool cloud = false;
  std::vector<ViewNode> children;
  uint32_t omitted = 0;
  uint64_t omitted_value = 0;
};

struct ViewResult {
  std::string scan_root;
  std::string focus_path;
  std::vector<AncestorEntry> ancestors;
  uint64_t scan_value = 0;
  ViewNode node;
};

struct InspectChild {
  Crumbs crumbs;
  std::string name;
  std::string_view kind;
  uint64_t value = 0;
  uint64_t allocated = 0, apparent = 0, files = 0;
  std::string_view category;
  std::optional<std::string_view> reclaim;
  bool cloud = false;
};

struct InspectResult {
  Crumbs crumbs;
  std::string name;
  std::string path;
  std::string_view kind;
  uint64_t value = 0;
  uint64_t allocated = 0, apparent = 0, allocated_visible = 0, apparent_visible = 0;
  uint64_t files = 0, files_visible = 0, dirs = 0;
  int64_t modified = 0;
  std::string_view category;
  std::optional<std::string_view> reclaim;
  bool read_error = false, hidden = false, cloud = false;
  std::optional<std::string> locked;
  std::vector<AncestorEntry> ancestors;
  std::vector<InspectChild> children;
};

struct MarkedItem {
  Crumbs crumbs;
  std::string name;
  std::string path;
  uint64_t bytes = 0;
  uint64_t files = 0;
};

struct MarkSummary {
  uint64_t bytes = 0;
  uint64_t files = 0;
  std::vector<MarkedItem> items;
};

// The node's value: files, else apparent, else allocated bytes; without
// hidden items the visible totals, and 0 for a hidden node.
uint64_t node_value(const ScanNode& node, bool files, bool apparent, bool include_hidden);

// None when the focus crumbs do not address a node.
std::optional<ViewResult> build_view(const ScanNode& root, const fs::path& root_path, const ViewOptions& options);
std::vector<AncestorEntry> ancestor_entries(const ScanNode& root, const Crumbs& crumbs);
// The crumbs of the deepest item matching the path's components below the
// root; empty for the root itself and for paths outside the scan.
Crumbs locate_path(const ScanNode& root, const fs::path& root_path, std::string_view path);
// None when the crumbs do not address a node.
std::optional<InspectResult> inspect_item(const ScanNode& root, const fs::path& root_path, const Crumbs& crumbs,
                                          bool files, bool apparent, bool include_hidden);
// The rows of an inspected folder's children (before sorting and capping).
std::vector<InspectChild> classify_disk_entry(const ScanNode& node, const Crumbs& crumbs, bool files, bool apparent,
                                              bool include_hidden);
// Distinct top-level marked items with their totals, largest first.
MarkSummary mark_summary(const ScanNode& root, const fs::path& root_path, std::vector<Crumbs> marks, bool apparent);

}  // namespace fw::disk_usage
