/*
 * Searches a scanned tree for folders worth showing beside the map. FindingSearch and cloud_walk
 * both go depth first, keeping the child indices of the current path in one Crumbs stack that each
 * finding copies. In FindingSearch a folder that is reported ends its branch, so its bytes are not
 * counted again in a finding below it. The lists are sorted and cut before fill_names turns crumbs
 * into names and paths, and findings_at joins both lists and makes their crumbs start at the root.
 */
#include "disk_usage/findings.hpp"

#include <algorithm>

#include "disk_usage/classify.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

std::string_view reason_detail(uint8_t reason) {
  switch (reason) {
    case kReasonRegenerable:
      return "regenerable cache";
    case kReasonSyncHistory:
      return "sync history";
    case kReasonPackageStore:
      return "package store";
    case kReasonBuildOutput:
      return "build output";
    case kReasonReinstallable:
      return "reinstallable dependencies";
    case kReasonSandbox:
      return "sandbox layers";
    case kReasonSnapshots:
      return "snapshots";
    case kReasonTrash:
      return "trash";
    case kReasonTemporary:
      return "temporary files";
    default:
      return "";
  }
}

// Every size shown goes by the same two choices: apparent or allocated bytes, and totals with or
// without hidden items.
uint64_t folder_value(const ScanNode& n, bool apparent, bool include_hidden) {
  if (include_hidden) return apparent ? n.apparent : n.allocated;
  return apparent ? n.apparent_visible : n.allocated_visible;
}

class FindingSearch {
 public:
  FindingSearch(uint64_t now, bool apparent, bool include_hidden)
      : now_(now), apparent_(apparent), include_hidden_(include_hidden) {}

  void find_in_folder(const ScanNode& n, Crumbs& crumbs) {
    if (!n.is_dir()) return;
    if (!include_hidden_ && n.hidden) return;
    uint64_t value = folder_value(n, apparent_, include_hidden_);
    if (n.reclaim != kNoReason) {
      // Relies on reclaim_text having a text for every reason other than kNoReason.
      add(crumbs, std::string(*reclaim_text(n.reclaim)), std::string(reason_detail(n.reclaim)), value, n.files);
      return;
    }
    if (n.category == kCatAgent) {
      std::string name = ascii_lower(utf8_lossy(n.name));
      if (name == "worktrees") {
        // Only direct sub-folders count as work trees. With none, the folder is searched like any
        // other by the loop at the end.
        uint64_t trees = 0;
        for (const ScanNode& c : n.children) trees += c.is_dir() ? 1 : 0;
        if (trees > 0) {
          add(crumbs, "worktrees", std::to_string(trees) + " worktrees", value, n.files);
          return;
        }
      } else if (name == "tries" || name == "experiments") {
        // Stale children are summed into one finding for this folder, while the others are
        // searched on their own. Three stale folders of 30 MiB make one finding of 90 MiB, which
        // passes the 64 MiB minimum that each alone would miss.
        uint64_t stale = 0, stale_bytes = 0;
        for (uint32_t i = 0; i < n.children.size(); ++i) {
          const ScanNode& c = n.children[i];
          if (c.is_dir() && is_stale(c)) {
            ++stale;
            uint64_t b = include_hidden_ ? (apparent_ ? c.apparent : c.allocated)
                                         : (c.hidden ? 0 : (apparent_ ? c.apparent_visible : c.allocated_visible));
            stale_bytes = sat_add(stale_bytes, b);
            continue;
          }
          crumbs.push_back(i);
          find_in_folder(c, crumbs);
          crumbs.pop_back();
        }
        // The last argument fills `files` with the number of stale folders, not of files.
        if (stale > 0) add(crumbs, "stale", std::to_string(stale) + " untouched for over a month", stale_bytes, stale);
        return;
      }
    }
    for (uint32_t i = 0; i < n.children.size(); ++i) {
      crumbs.push_back(i);
      find_in_folder(n.children[i], crumbs);
      crumbs.pop_back();
    }
  }

  std::vector<Finding> found;

 private:
  // An unknown time (0) is never stale. The wide type lets a time in the future give a negative
  // age instead of wrapping. The limit is 2,592,000 seconds, and an age of exactly that is not yet
  // stale.
  bool is_stale(const ScanNode& c) const {
    if (c.modified == 0) return false;
    __int128 age = static_cast<__int128>(now_) - static_cast<__int128>(c.modified);
    return age > kStaleSeconds;
  }

  void add(const Crumbs& crumbs, std::string kind, std::string detail, uint64_t bytes, uint64_t files) {
    Finding f;
    f.crumbs = crumbs;
    f.bytes = bytes;
    f.files = files;
    f.kind = std::move(kind);
    f.detail = std::move(detail);
    found.push_back(std::move(f));
  }

  uint64_t now_;
  bool apparent_;
  bool include_hidden_;
};

// Needs crumbs relative to the focus, so it must run before findings_at puts the focus in front of
// them.
void fill_names(const ScanNode& focus, const fs::path& focus_path, Finding& f) {
  f.path = path_text(path_along(focus, focus_path, f.crumbs));
  const ScanNode* n = node_at(focus, f.crumbs);
  f.name = n ? utf8_lossy(n->name) : std::string();
}

void cloud_walk(const ScanNode& n, Crumbs& crumbs, bool apparent, bool include_hidden, std::vector<Finding>& out) {
  for (uint32_t i = 0; i < n.children.size(); ++i) {
    const ScanNode& c = n.children[i];
    if (!include_hidden && c.hidden) continue;
    crumbs.push_back(i);
    // A cloud folder is reported whole and not entered, so cloud folders inside it get no finding.
    if (c.cloud) {
      Finding f;
      f.crumbs = crumbs;
      f.bytes = folder_value(c, apparent, include_hidden);
      f.files = c.files;
      f.kind = "cloud";
      f.detail = "On this disk. Files in the cloud are not listed.";
      // Set already here because cloud_findings sorts equal sizes by name.
      f.name = utf8_lossy(c.name);
      out.push_back(std::move(f));
    } else if (c.is_dir()) {
      cloud_walk(c, crumbs, apparent, include_hidden, out);
    }
    crumbs.pop_back();
  }
}

}  // namespace

std::vector<Finding> collect_findings(const ScanNode& focus, const fs::path& focus_path, uint64_t now_s, uint32_t limit,
                                      bool apparent, bool include_hidden) {
  FindingSearch search(now_s, apparent, include_hidden);
  Crumbs crumbs;
  // Starts at the children, so the focus itself is never a finding.
  for (uint32_t i = 0; i < focus.children.size(); ++i) {
    crumbs.push_back(i);
    search.find_in_folder(focus.children[i], crumbs);
    crumbs.pop_back();
  }
  std::vector<Finding> out;
  // A finding of exactly the minimum size is kept.
  for (Finding& f : search.found)
    if (f.bytes >= kMinFindingBytes) out.push_back(std::move(f));
  // Sorting comes before the cut so that the largest remain; equal sizes keep their tree order.
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.bytes > b.bytes; });
  if (out.size() > limit) out.resize(limit);
  for (Finding& f : out) fill_names(focus, focus_path, f);
  return out;
}

std::vector<Finding> cloud_findings(const ScanNode& focus, const fs::path& focus_path, bool apparent,
                                    bool include_hidden) {
  std::vector<Finding> out;
  Crumbs crumbs;
  cloud_walk(focus, crumbs, apparent, include_hidden, out);
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
  if (out.size() > kMaxCloudFindings) out.resize(kMaxCloudFindings);
  for (Finding& f : out) fill_names(focus, focus_path, f);
  return out;
}

std::optional<std::vector<Finding>> findings_at(const ScanNode& root, const fs::path& root_path, const Crumbs& focus,
                                                uint64_t now_s, uint32_t limit, bool apparent, bool include_hidden) {
  const ScanNode* node = node_at(root, focus);
  if (!node) return std::nullopt;
  fs::path focus_path = path_along(root, root_path, focus);
  auto list = collect_findings(*node, focus_path, now_s, limit, apparent, include_hidden);
  auto cloud = cloud_findings(*node, focus_path, apparent, include_hidden);
  // Cloud findings follow the others without a new sort or cut, so a limit of 8 can give up to 20
  // entries.
  for (Finding& f : cloud) list.push_back(std::move(f));
  // With focus 2, 0 a finding at 5 becomes 2, 0, 5.
  if (!focus.empty())
    for (Finding& f : list) f.crumbs.insert(f.crumbs.begin(), focus.begin(), focus.end());
  return list;
}

}  // namespace fw::disk_usage
