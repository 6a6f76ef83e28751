// Reuse of an earlier tree of the same root: per folder, take the earlier
// node over unchanged, walk it without listing, list it again with the
// earlier sub-folders at hand, or read it afresh. Any doubt leads to reading.
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/dir_reader.hpp"
#include "disk_usage/scan_context.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage::engine {

namespace {

// The path itself or one of its ancestors is in the set.
bool self_or_ancestor_in(const std::set<fs::path>& set, std::string_view path) {
  fs::path p = normalized(fs::path(std::string(path)));
  while (true) {
    if (set.contains(p)) return true;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return false;
    p = parent;
  }
}

// Some member is the path itself or lies below it.
bool touches(const std::set<fs::path>& set, const fs::path& path) {
  auto it = set.lower_bound(path);
  return it != set.end() && path_has_prefix(*it, path);
}

}  // namespace

ReuseDecision reuse_check(const ScanContext& ctx, std::string_view path, ScanNode* previous, bool known,
                          uint64_t modified) {
  using Kind = ReuseDecision::Kind;
  if (!previous || !previous->is_dir() || previous->cloud || previous->read_error || previous->is_protected) return {};
  const ReuseMode& mode = ctx.reuse;
  if (mode.kind == ReuseMode::Kind::Update) {
    if (self_or_ancestor_in(mode.rescan, path)) return {};
    fs::path p = normalized(fs::path(std::string(path)));
    if (touches(mode.changed, p) || touches(mode.rescan, p))
      return {mode.changed.contains(p) ? Kind::Relist : Kind::Walk, previous};
    return {Kind::Keep, previous};
  }
  if (mode.kind == ReuseMode::Kind::Plain) {
    // A folder changed within the second before the earlier scan started
    // may have changed again unseen.
    if (known && modified == previous->modified && modified + 1 < mode.start_s) return {Kind::Walk, previous};
    return {Kind::Relist, previous};
  }
  return {};
}

std::unordered_map<std::string_view, ScanNode*> previous_folder_map(std::vector<ScanNode>& children) {
  std::unordered_map<std::string_view, ScanNode*> map;
  for (ScanNode& c : children)
    if (c.is_dir()) map[c.name] = &c;
  return map;
}

void walk_unchanged(ScanContext& ctx, const JobPtr& job) {
  ScanNode& previous = *job->reuse.previous;
  const bool plain = ctx.reuse.kind == ReuseMode::Kind::Plain;
  ctx.reused_dirs.fetch_add(1);
  std::vector<ScanNode> leaves, reused;
  for (ScanNode& c : previous.children) {
    if (ctx.cancelled()) break;
    std::string path = join_name(job->path, c.name);
    if (!c.is_dir()) {
      if (c.kind == kKindFile && (c.link_id || c.link_copy)) {
        if (!refresh_hard_link(path, c) && plain) continue;
      } else if (plain && c.kind == kKindFile && c.own_files < 2 && c.own_allocated >= kRecheckBytes) {
        platform::ListedEntry e;
        if (platform::stat_path(path.c_str(), false, e) != 0) continue;
        c.own_allocated = e.allocated;
        c.own_apparent = e.apparent;
        c.modified = e.modified;
      }
      leaves.push_back(std::move(c));
      continue;
    }
    if (c.cloud) {
      reused.push_back(std::move(c));
      continue;
    }
    if (c.is_protected && ctx.protect_check) {
      bool allowed = false;
      for (const fs::path& a : ctx.policy.allowed_folders) allowed |= path_has_prefix(path, a);
      if (!allowed && user_folder_kind(path)) {
        reused.push_back(std::move(c));
        continue;
      }
    }
    bool known = false;
    uint64_t time = 0;
    if (plain) {
      platform::ListedEntry e;
      if (platform::stat_path(path.c_str(), false, e) != 0 || e.kind != kKindDir) continue;
      known = true;
      time = e.modified;
    }
    if (c.link_id && !visit_folder(ctx, *c.link_id)) continue;
    ReuseDecision d = reuse_check(ctx, path, &c, known, time);
    if (d.kind == ReuseDecision::Kind::Keep) {
      reused.push_back(std::move(c));
      continue;
    }
    SubfolderRecord r;
    r.link_id = c.link_id.linked();
    r.name_size = c.name.size();
    r.path = std::move(path);
    r.own_allocated = c.own_allocated;
    r.own_apparent = c.own_apparent;
    r.modified = known ? time : c.modified;
    r.hidden = c.hidden;
    enqueue_folder(ctx, job, std::move(r), d);
  }
  finish_listing(ctx, job, std::move(leaves), std::move(reused), CloudCounts{});
}

}  // namespace fw::disk_usage::engine
