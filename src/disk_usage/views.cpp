#include "disk_usage/views.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "disk_usage/classify.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

int64_t signed_time(uint64_t t) { return t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t); }

uint32_t view_cap(uint32_t d) {
  if (d <= 1) return 8;
  if (d == 2) return 12;
  if (d == 3) return 18;
  if (d == 4) return 28;
  return 40;
}

class ViewBuilder {
 public:
  ViewBuilder(const ViewOptions& o, uint64_t threshold) : o_(o), threshold_(threshold) {}

  std::optional<ViewNode> view_node(const ScanNode& node, const Crumbs& crumbs, uint32_t d, bool matched, bool top) {
    uint64_t value;
    bool matched_now;
    if (o_.filter.empty() || matched || name_matches(node)) {
      matched_now = true;
      if (node.hidden && !o_.include_hidden && !top) return std::nullopt;
      value = value_of(node);
    } else {
      matched_now = false;
      value = filtered_value(node);
    }
    if (!top && value == 0) return std::nullopt;
    ViewNode v;
    v.crumbs = crumbs;
    v.name = utf8_lossy(node.name);
    v.kind = kind_text(node.kind);
    v.value = value;
    v.allocated = node.allocated;
    v.apparent = node.apparent;
    v.files = node.files;
    v.dirs = node.dirs;
    v.own_allocated = node.own_allocated;
    v.own_apparent = node.own_apparent;
    v.modified = signed_time(node.modified);
    v.category = category_text(node.category);
    v.reclaim = reclaim_text(node.reclaim);
    v.read_error = node.read_error;
    v.cloud = node.cloud;
    if (d < 1 || !node.is_dir()) return v;

    struct Candidate {
      uint32_t index;
      uint64_t value;
    };
    std::vector<Candidate> candidates;
    for (uint32_t i = 0; i < node.children.size(); ++i) {
      const ScanNode& c = node.children[i];
      if (c.hidden && !o_.include_hidden) continue;
      uint64_t cv = matched_now ? value_of(c) : filtered_value(c);
      if (cv == 0) continue;
      candidates.push_back({i, cv});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.value > b.value; });
    uint32_t limit = std::min(o_.max_children, view_cap(d));
    uint64_t skip = top ? o_.child_skip : 0;
    uint64_t end = skip + limit;
    for (size_t p = 0; p < candidates.size(); ++p) {
      const Candidate& c = candidates[p];
      if (p < skip) continue;
      if (p < end && (top || c.value >= threshold_)) {
        Crumbs child_crumbs = crumbs;
        child_crumbs.push_back(c.index);
        if (auto child = view_node(node.children[c.index], child_crumbs, d - 1, matched_now, false))
          v.children.push_back(std::move(*child));
      } else {
        if (v.omitted != UINT32_MAX) ++v.omitted;
        v.omitted_value = sat_add(v.omitted_value, c.value);
      }
    }
    return v;
  }

 private:
  uint64_t value_of(const ScanNode& n) const { return node_value(n, o_.files, o_.apparent, o_.include_hidden); }

  bool name_matches(const ScanNode& n) const {
    if (o_.filter.empty()) return true;
    return ascii_lower(utf8_lossy(n.name)).find(o_.filter) != std::string::npos;
  }

  uint64_t filtered_value(const ScanNode& n) {
    auto it = cache_.find(&n);
    if (it != cache_.end()) return it->second;
    uint64_t v = 0;
    if (n.hidden && !o_.include_hidden) {
      v = 0;
    } else if (name_matches(n)) {
      v = value_of(n);
    } else if (n.is_dir()) {
      for (const ScanNode& c : n.children) v = sat_add(v, filtered_value(c));
    }
    cache_.emplace(&n, v);
    return v;
  }

  const ViewOptions& o_;
  uint64_t threshold_;
  std::unordered_map<const ScanNode*, uint64_t> cache_;
};

}  // namespace

ViewOptions make_view_options(Crumbs focus, uint32_t depth, std::string_view metric, std::string_view size,
                              bool include_hidden, std::string_view filter, std::optional<uint32_t> max_children,
                              std::optional<uint32_t> child_skip) {
  ViewOptions o;
  o.focus = std::move(focus);
  o.depth = std::max<uint32_t>(depth, 1);
  o.files = metric == "files";
  o.apparent = size == "apparent";
  o.include_hidden = include_hidden;
  o.filter = ascii_lower(trim_unicode_white_space(filter));
  o.max_children = std::max<uint32_t>(max_children.value_or(80), 1);
  o.child_skip = child_skip.value_or(0);
  return o;
}

uint64_t node_value(const ScanNode& n, bool files, bool apparent, bool include_hidden) {
  if (include_hidden) return files ? n.files : apparent ? n.apparent : n.allocated;
  if (n.hidden) return 0;
  return files ? n.files_visible : apparent ? n.apparent_visible : n.allocated_visible;
}

std::vector<AncestorEntry> ancestor_entries(const ScanNode& root, const Crumbs& crumbs) {
  std::vector<AncestorEntry> out;
  out.push_back({utf8_lossy(root.name), {}});
  const ScanNode* n = &root;
  Crumbs so_far;
  for (uint32_t i : crumbs) {
    if (i >= n->children.size()) break;
    n = &n->children[i];
    so_far.push_back(i);
    out.push_back({utf8_lossy(n->name), so_far});
  }
  return out;
}

std::optional<ViewResult> build_view(const ScanNode& root, const fs::path& root_path, const ViewOptions& o) {
  const ScanNode* focus = node_at(root, o.focus);
  if (!focus) return std::nullopt;
  uint64_t threshold = node_value(*focus, o.files, o.apparent, o.include_hidden) / 5000;
  ViewBuilder builder(o, threshold);
  ViewResult r;
  r.node = *builder.view_node(*focus, o.focus, std::max<uint32_t>(o.depth, 1), false, true);
  r.ancestors = ancestor_entries(root, o.focus);
  r.scan_value = node_value(root, o.files, o.apparent, o.include_hidden);
  r.scan_root = path_text(root_path);
  r.focus_path = path_text(path_along(root, root_path, o.focus));
  return r;
}

Crumbs locate_path(const ScanNode& root, const fs::path& root_path, std::string_view path) {
  std::string root_text = normalized(root_path).native();
  auto root_parts = path_components(root_text);
  auto parts = path_components(path);
  if (parts.size() <= root_parts.size()) return {};
  for (size_t i = 0; i < root_parts.size(); ++i)
    if (parts[i] != root_parts[i]) return {};
  Crumbs out;
  const ScanNode* n = &root;
  for (size_t k = root_parts.size(); k < parts.size(); ++k) {
    if (n->children.empty()) break;
    const ScanNode* next = nullptr;
    for (uint32_t i = 0; i < n->children.size(); ++i)
      if (n->children[i].name == parts[k]) {
        next = &n->children[i];
        out.push_back(i);
        break;
      }
    if (!next) break;
    n = next;
  }
  return out;
}

std::vector<InspectChild> classify_disk_entry(const ScanNode& node, const Crumbs& crumbs, bool files, bool apparent,
                                              bool include_hidden) {
  std::vector<InspectChild> rows;
  for (uint32_t i = 0; i < node.children.size(); ++i) {
    const ScanNode& c = node.children[i];
    if (c.hidden && !include_hidden) continue;
    uint64_t value = node_value(c, files, apparent, include_hidden);
    if (value == 0 && !c.is_dir()) continue;
    InspectChild row;
    row.crumbs = crumbs;
    row.crumbs.push_back(i);
    row.name = utf8_lossy(c.name);
    row.kind = kind_text(c.kind);
    row.value = value;
    row.allocated = c.allocated;
    row.apparent = c.apparent;
    row.files = c.files;
    row.category = category_text(c.category);
    row.reclaim = reclaim_text(c.reclaim);
    row.cloud = c.cloud;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<InspectResult> inspect_item(const ScanNode& root, const fs::path& root_path, const Crumbs& crumbs,
                                          bool files, bool apparent, bool include_hidden) {
  const ScanNode* n = node_at(root, crumbs);
  if (!n) return std::nullopt;
  fs::path path = path_along(root, root_path, crumbs);
  InspectResult r;
  r.crumbs = crumbs;
  r.name = utf8_lossy(n->name);
  r.path = path_text(path);
  r.kind = kind_text(n->kind);
  r.value = node_value(*n, files, apparent, include_hidden);
  r.allocated = n->allocated;
  r.apparent = n->apparent;
  r.allocated_visible = n->allocated_visible;
  r.apparent_visible = n->apparent_visible;
  r.files = n->files;
  r.files_visible = n->files_visible;
  r.dirs = n->dirs;
  r.modified = signed_time(n->modified);
  r.category = category_text(n->category);
  r.reclaim = reclaim_text(n->reclaim);
  r.read_error = n->read_error;
  r.hidden = n->hidden;
  r.cloud = n->cloud;
  if (n->is_protected) r.locked = user_folder_kind(path).value_or("protected");
  r.ancestors = ancestor_entries(root, crumbs);
  r.children = classify_disk_entry(*n, crumbs, files, apparent, include_hidden);
  std::stable_sort(r.children.begin(), r.children.end(), [](const InspectChild& a, const InspectChild& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.name < b.name;
  });
  if (r.children.size() > 30) r.children.resize(30);
  return r;
}

MarkSummary mark_summary(const ScanNode& root, const fs::path& root_path, std::vector<Crumbs> marks, bool apparent) {
  std::stable_sort(marks.begin(), marks.end(), [](const Crumbs& a, const Crumbs& b) { return a.size() < b.size(); });
  std::set<Crumbs> kept;
  MarkSummary s;
  for (Crumbs& m : marks) {
    if (m.empty()) continue;
    const ScanNode* n = node_at(root, m);
    if (!n) continue;
    bool inside_kept = false;
    for (size_t len = 1; len <= m.size() && !inside_kept; ++len)
      inside_kept = kept.contains(Crumbs(m.begin(), m.begin() + static_cast<long>(len)));
    if (inside_kept) continue;
    kept.insert(m);
    MarkedItem item;
    item.bytes = apparent ? n->apparent : n->allocated;
    item.files = n->files;
    s.bytes = sat_add(s.bytes, item.bytes);
    s.files = sat_add(s.files, item.files);
    item.name = utf8_lossy(n->name);
    item.path = path_text(path_along(root, root_path, m));
    item.crumbs = std::move(m);
    s.items.push_back(std::move(item));
  }
  std::stable_sort(s.items.begin(), s.items.end(),
                   [](const MarkedItem& a, const MarkedItem& b) { return a.bytes > b.bytes; });
  return s;
}

}  // namespace fw::disk_usage
