/*
 * Derives the totals, sibling order and labels of a size tree from the own sizes of its nodes, and
 * edits or searches such a tree. The steps build on each other: zeroing hard-link copies changes
 * own sizes, totals are summed from them bottom-up, sorting compares totals, and labelling comes
 * last. Nodes are addressed by Crumbs, child positions counted from the root, so sorting or
 * removing children changes which node a stored list points to. Replacing and removing leave the
 * totals above untouched until refresh_tree runs.
 */
#include "disk_usage/scan_node.hpp"

#include <algorithm>
#include <set>

#include "disk_usage/classify.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

std::string_view kind_text(uint8_t kind) {
  switch (kind) {
    case kKindDir:
      return "dir";
    case kKindFile:
      return "file";
    case kKindSymlink:
      return "symlink";
    default:
      return "other";
  }
}

// Works on one level and trusts the totals of the children, so they must be set first. Hidden
// items count in the full totals but not in the visible ones: a visible folder of 4 with a hidden
// child of 10 and a visible child of 5 has 19 allocated and 9 visible.
void set_totals(ScanNode& n) {
  if (!n.is_dir()) {
    n.allocated = n.own_allocated;
    n.apparent = n.own_apparent;
    n.files = n.own_files;
    n.dirs = 0;
    n.allocated_visible = n.hidden ? 0 : n.allocated;
    n.apparent_visible = n.hidden ? 0 : n.apparent;
    n.files_visible = n.hidden ? 0 : n.files;
    return;
  }
  // A folder counts itself, so one without sub-folders has dirs of 1.
  uint64_t alloc = n.own_allocated, app = n.own_apparent, files = n.own_files, dirs = 1;
  uint64_t alloc_v = n.own_allocated, app_v = n.own_apparent, files_v = n.own_files;
  for (const ScanNode& c : n.children) {
    alloc = sat_add(alloc, c.allocated);
    app = sat_add(app, c.apparent);
    files = sat_add(files, c.files);
    dirs = sat_add(dirs, c.dirs);
    alloc_v = sat_add(alloc_v, c.allocated_visible);
    app_v = sat_add(app_v, c.apparent_visible);
    files_v = sat_add(files_v, c.files_visible);
  }
  n.allocated = alloc;
  n.apparent = app;
  n.files = files;
  n.dirs = dirs;
  n.allocated_visible = n.hidden ? 0 : alloc_v;
  n.apparent_visible = n.hidden ? 0 : app_v;
  n.files_visible = n.hidden ? 0 : files_v;
}

void aggregate_totals(ScanNode& n) {
  for (ScanNode& c : n.children) aggregate_totals(c);
  set_totals(n);
}

// Puts the largest total first and orders equal totals by name. Totals must be set before the
// call.
void sort_level(ScanNode& n) {
  auto& c = n.children;
  const size_t count = c.size();
  auto before = [](const ScanNode& a, const ScanNode& b) {
    if (a.allocated != b.allocated) return a.allocated > b.allocated;
    return a.name < b.name;
  };
  // A level that is already in order is left alone, which spares moving its nodes when a tree is
  // sorted again.
  bool sorted = true;
  for (size_t i = 1; i < count && sorted; ++i) sorted = !before(c[i], c[i - 1]);
  if (sorted) return;
  // Sort positions, then move each node once; the position breaks ties, so
  // the order is the stable one.
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (before(c[a], c[b])) return true;
    if (before(c[b], c[a])) return false;
    return a < b;
  });
  std::vector<ScanNode> out;
  out.reserve(count);
  for (uint32_t i : order) out.push_back(std::move(c[i]));
  c = std::move(out);
}

void sort_children(ScanNode& n) {
  sort_level(n);
  for (ScanNode& c : n.children)
    if (c.is_dir()) sort_children(c);
}

namespace {

// The first file met in depth-first order keeps its size and later ones with the same id drop to
// zero. A copy that is already empty is not counted in the result.
void hard_link_walk(ScanNode& n, std::set<LinkId>& seen, size_t& zeroed) {
  if (!n.is_dir()) {
    if (n.link_id && !seen.insert(*n.link_id).second && (n.own_allocated || n.own_apparent)) {
      n.own_allocated = 0;
      n.own_apparent = 0;
      n.link_copy = true;
      ++zeroed;
    }
    return;
  }
  for (ScanNode& c : n.children) hard_link_walk(c, seen, zeroed);
}

}  // namespace

size_t hard_link_pass(ScanNode& node) {
  std::set<LinkId> seen;
  size_t zeroed = 0;
  hard_link_walk(node, seen, zeroed);
  return zeroed;
}

// The hard-link pass goes first because the totals are summed from the own sizes it changes.
void finish_tree(ScanNode& node) {
  hard_link_pass(node);
  refresh_tree(node);
}

// Expects totals and order to be in place already, as they are when run_scan calls it.
void finish_tree_with_totals(ScanNode& node) { classify_folder(node); }

void refresh_tree(ScanNode& node) {
  aggregate_totals(node);
  sort_children(node);
  classify_folder(node);
}

// Keeps the kGroupKeep largest non-folders and folds the others into one summed node; folders are
// never folded. Totals are neither read nor set, so set_totals and sort_level have to follow, as
// in finish_folder.
void group_small_files(ScanNode& folder) {
  size_t others = 0;
  for (const ScanNode& c : folder.children)
    if (!c.is_dir()) ++others;
  if (others <= kGroupAbove) return;
  std::vector<ScanNode> dirs, rest;
  dirs.reserve(folder.children.size() - others);
  rest.reserve(others);
  for (ScanNode& c : folder.children) (c.is_dir() ? dirs : rest).push_back(std::move(c));
  // Files equal in both sizes keep their earlier order, so which of them stay listed does not
  // depend on the sort.
  std::stable_sort(rest.begin(), rest.end(), [](const ScanNode& a, const ScanNode& b) {
    if (a.own_allocated != b.own_allocated) return a.own_allocated > b.own_allocated;
    return a.own_apparent > b.own_apparent;
  });
  ScanNode group;
  group.kind = kKindFile;
  uint64_t n = 0;
  for (size_t i = kGroupKeep; i < rest.size(); ++i) {
    ScanNode& c = rest[i];
    n = sat_add(n, std::max<uint64_t>(1, c.own_files));
    group.own_allocated = sat_add(group.own_allocated, c.own_allocated);
    group.own_apparent = sat_add(group.own_apparent, c.own_apparent);
    // The group remembers each linked file with its sizes, so that claim_hard_links can later
    // subtract a single one.
    if (c.link_id)
      group.linked_files.push_back({c.link_id->device, c.link_id->file_id, c.own_allocated, c.own_apparent});
    group.linked_files.insert(group.linked_files.end(), c.linked_files.begin(), c.linked_files.end());
  }
  group.own_files = n;
  group.name = std::to_string(n) + " smaller files";
  rest.resize(kGroupKeep);
  folder.children = std::move(dirs);
  folder.children.reserve(folder.children.size() + kGroupKeep + 1);
  for (ScanNode& c : rest) folder.children.push_back(std::move(c));
  folder.children.push_back(std::move(group));
}

// An empty list answers the root, and {2, 0} the first child of its third child. A position out of
// range answers null.
const ScanNode* node_at(const ScanNode& root, const Crumbs& crumbs) {
  const ScanNode* n = &root;
  for (uint32_t i : crumbs) {
    if (i >= n->children.size()) return nullptr;
    n = &n->children[i];
  }
  return n;
}

ScanNode* node_at(ScanNode& root, const Crumbs& crumbs) {
  return const_cast<ScanNode*>(node_at(static_cast<const ScanNode&>(root), crumbs));
}

// The root cannot be replaced. The new node takes over the old name and hidden mark, so it keeps
// its identity within the parent.
bool replace_at(ScanNode& root, const Crumbs& crumbs, ScanNode node) {
  if (crumbs.empty()) return false;
  ScanNode* old = node_at(root, crumbs);
  if (!old) return false;
  node.name = std::move(old->name);
  node.hidden = old->hidden;
  *old = std::move(node);
  return true;
}

// Removing from the back keeps the remaining positions valid: {1}, {3} and {1, 2} are handled as
// {3}, {1, 2}, {1}. Empty lists, which mean the root, are dropped.
size_t remove_at(ScanNode& root, std::vector<Crumbs> marks) {
  std::erase_if(marks, [](const Crumbs& c) { return c.empty(); });
  // Descending: larger index first; a longer list before its own prefix.
  std::sort(marks.begin(), marks.end(), [](const Crumbs& a, const Crumbs& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return a[i] > b[i];
    return a.size() > b.size();
  });
  // A mark given twice would otherwise remove the sibling that moved into the freed position. The
  // sort has made equal marks neighbours, as unique needs.
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  size_t removed = 0;
  for (const Crumbs& c : marks) {
    Crumbs parent_crumbs(c.begin(), c.end() - 1);
    ScanNode* parent = node_at(root, parent_crumbs);
    // Marks that lead nowhere are skipped and not counted.
    if (!parent || c.back() >= parent->children.size()) continue;
    parent->children.erase(parent->children.begin() + c.back());
    ++removed;
  }
  return removed;
}

// Matches names below the root one by one: with root "/home" and path "/home/a/b" it looks for
// "a", then "b". The root's own path answers the root, and a missing name answers null.
const ScanNode* find_by_path(const ScanNode& root, const fs::path& root_path, const fs::path& path) {
  if (!path_has_prefix(path, root_path)) return nullptr;
  auto components = path_components(path.native());
  size_t skip = path_components(root_path.native()).size();
  const ScanNode* n = &root;
  for (size_t k = skip; k < components.size(); ++k) {
    if (n->children.empty()) return nullptr;
    const ScanNode* next = nullptr;
    for (const ScanNode& c : n->children)
      if (c.name == components[k]) {
        next = &c;
        break;
      }
    if (!next) return nullptr;
    n = next;
  }
  return n;
}

// Stops at the first position out of range and answers the path reached so far, unlike node_at,
// which answers null.
fs::path path_along(const ScanNode& root, const fs::path& root_path, const Crumbs& crumbs) {
  std::string p = root_path.native();
  const ScanNode* n = &root;
  for (uint32_t i : crumbs) {
    if (i >= n->children.size()) break;
    n = &n->children[i];
    p = join_name(p, n->name);
  }
  return fs::path(p);
}

}  // namespace fw::disk_usage
