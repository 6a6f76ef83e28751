#pragma once
// The size tree of a scan. Every folder, file, link and other item is one
// ScanNode with its own sizes; once a tree is finished each node also holds
// the totals of everything below it. A stored tree is shared read-only; the
// operations that change a tree work on one held by a single thread.
//
// Items are addressed by crumbs: the child indices from the root, each
// counting in its parent's `children` in their current order (the empty list
// is the root). Sizes are bytes; every sum stays at the u64 maximum.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::disk_usage {

namespace fs = std::filesystem;

enum NodeKind : uint8_t { kKindDir = 0, kKindFile = 1, kKindSymlink = 2, kKindOther = 3 };
inline constexpr uint8_t kCategoryOther = 8;
inline constexpr uint8_t kNoReason = 255;

using Crumbs = std::vector<uint32_t>;

struct LinkId {
  uint64_t device = 0;
  uint64_t file_id = 0;
  bool operator==(const LinkId&) const = default;
  auto operator<=>(const LinkId&) const = default;
};

// The (device, inode) the scan saw of an item. Folders and hard-linked
// files are "linked": they take part in the folder-loop and hard-link
// bookkeeping, and the object reads as an optional LinkId of them. Every
// other listed item keeps its identity too (`seen`), so that a removal can
// tell the item the scan saw from one put in its place, at no cost in size
// (the flag lives in the padding an optional would have).
class ItemId {
 public:
  ItemId() = default;
  ItemId(std::nullopt_t) {}                             // NOLINT(google-explicit-constructor)
  ItemId(const LinkId& id) : id_(id), linked_(true) {}  // NOLINT(google-explicit-constructor)
  ItemId(const std::optional<LinkId>& id)               // NOLINT(google-explicit-constructor)
      : id_(id.value_or(LinkId{})), linked_(id.has_value()) {}
  // An item outside the bookkeeping, seen as `id`.
  static ItemId unlinked(const LinkId& id) {
    ItemId out;
    out.id_ = id;
    return out;
  }

  explicit operator bool() const { return linked_; }
  bool has_value() const { return linked_; }
  const LinkId& operator*() const { return id_; }
  const LinkId* operator->() const { return &id_; }
  // The identity of a linked item, none for the others.
  std::optional<LinkId> linked() const {
    if (!linked_) return std::nullopt;
    return id_;
  }
  // Leaves the bookkeeping; the identity stays.
  void reset() { linked_ = false; }
  // The identity of any item the scan listed; none when unknown (a tree read
  // back from its saved file keeps it for linked items only).
  std::optional<LinkId> seen() const {
    if (id_.file_id == 0) return std::nullopt;
    return id_;
  }
  bool operator==(const ItemId& o) const { return linked_ == o.linked_ && (!linked_ || id_ == o.id_); }

 private:
  LinkId id_;
  bool linked_ = false;
};

// A hard-linked file folded into a group of small files.
struct LinkedFile {
  uint64_t device = 0;
  uint64_t file_id = 0;
  uint64_t allocated = 0;
  uint64_t apparent = 0;
  bool operator==(const LinkedFile&) const = default;
};

struct ScanNode {
  std::string name;  // raw bytes as listed
  uint8_t kind = kKindFile;
  bool hidden = false;
  bool read_error = false;    // the folder was not listed completely
  bool cloud = false;         // content in the cloud: measured, never listed
  bool is_protected = false;  // privacy-protected folder left unlisted
  // A later link of a hard-linked file: another link carries its bytes, so
  // its own sizes are 0 while its identity stays known (`link_id.seen()`).
  // When the carrying link goes, a copy takes the bytes over.
  bool link_copy = false;
  uint8_t category = kCategoryOther;
  uint8_t reclaim = kNoReason;
  // The system's error number of the failed listing (EPERM, EACCES, …); 0
  // when unknown, as in a scan read back from its file.
  uint8_t read_errno = 0;
  uint64_t own_allocated = 0;
  uint64_t own_apparent = 0;
  uint64_t own_files = 0;
  uint64_t modified = 0;  // seconds since the Unix epoch, 0 when unknown
  ItemId link_id;
  std::vector<LinkedFile> linked_files;  // group nodes only
  std::vector<ScanNode> children;
  // Totals, recomputed after every change; never saved.
  uint64_t allocated = 0;
  uint64_t apparent = 0;
  uint64_t allocated_visible = 0;
  uint64_t apparent_visible = 0;
  uint64_t files = 0;
  uint64_t files_visible = 0;
  uint64_t dirs = 0;

  bool is_dir() const { return kind == kKindDir; }
};

std::string_view kind_text(uint8_t kind);

// Totals of the whole tree, children first.
void aggregate_totals(ScanNode& node);
// The node's totals from its own sizes and its children's totals.
void set_totals(ScanNode& node);
// Children of every folder by `allocated` descending, then name bytewise
// ascending; stable.
void sort_children(ScanNode& node);
// The same for the node's own children only.
void sort_level(ScanNode& node);
// Later copies of a hard-linked file (depth first, in the current order) get
// own sizes 0; answers how many changed.
size_t hard_link_pass(ScanNode& node);
// A freshly scanned tree: hard links, totals, order, labels.
void finish_tree(ScanNode& node);
// The same for a tree built by the scan engine, whose totals and order were
// made bottom-up while it was built: only the labels are left. Its hard links
// need no pass: every copy was claimed as it was listed or taken over, and
// only the first claim kept its bytes and its link id.
void finish_tree_with_totals(ScanNode& node);
// A tree read back from its saved file: totals, order, labels.
void refresh_tree(ScanNode& node);

// Folds the non-folder children of a folder with more than 240 of them into
// the 80 largest and one node "{n} smaller files".
void group_small_files(ScanNode& folder);
inline constexpr size_t kGroupAbove = 240;
inline constexpr size_t kGroupKeep = 80;

// The node the crumbs address, or nullptr when an index does not exist.
const ScanNode* node_at(const ScanNode& root, const Crumbs& crumbs);
ScanNode* node_at(ScanNode& root, const Crumbs& crumbs);
// Replaces the addressed node (never the root) by `node`, which keeps the old
// name and hidden flag; false when the crumbs are empty or invalid.
bool replace_at(ScanNode& root, const Crumbs& crumbs, ScanNode node);
// Removes the addressed items (deepest and last first, duplicates and
// invalid crumbs skipped); answers how many went. Totals are not touched.
size_t remove_at(ScanNode& root, std::vector<Crumbs> marks);
// The node of `path` inside the tree of `root_path`, matching names along
// the components below the root; nullptr when not found.
const ScanNode* find_by_path(const ScanNode& root, const fs::path& root_path, const fs::path& path);

// The scan root joined with the names along the crumbs (stopping at the
// first invalid index).
fs::path path_along(const ScanNode& root, const fs::path& root_path, const Crumbs& crumbs);

}  // namespace fw::disk_usage
