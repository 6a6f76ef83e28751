// One folder job of a scan worker: read every entry of the folder once,
// turn files, links and other items into leaf nodes, sub-folders into new
// jobs (or leaves when they must not be entered), record read errors and
// hand the result to finish_listing. Symbolic links are never followed.
#include <algorithm>
#include <chrono>

#include "disk_usage/paths.hpp"
#include "disk_usage/platform/dir_reader.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/scan_context.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage::engine {

namespace {

constexpr auto kCloudTimeLimit = std::chrono::milliseconds(1500);

// Only a file with several hard links gets a plain LinkId. Other items with a known device and
// file number get it marked as unlinked, and a file number of 0 gives none.
ScanNode leaf_from(const platform::ListedEntry& e) {
  ScanNode n;
  n.name = std::string(e.name);
  n.kind = e.kind;
  n.own_allocated = e.allocated;
  n.own_apparent = e.apparent;
  n.own_files = 1;
  n.modified = e.modified;
  n.hidden = e.hidden;
  if (e.kind == kKindFile && e.link_count > 1 && e.file_id != 0)
    n.link_id = LinkId{e.device, e.file_id};
  else if (e.device != 0 && e.file_id != 0)
    n.link_id = ItemId::unlinked(LinkId{e.device, e.file_id});
  return n;
}

// What handle_entry gathers from one folder: finished leaves, sub-folders still to be queued, and
// counts of files whose content is not on this disk.
struct Listing {
  std::vector<ScanNode> leaves;
  std::vector<SubfolderRecord> records;
  CloudCounts cloud;
};

// One entry of the folder, by the rules of the bulk listing.
void handle_entry(ScanContext& ctx, const FolderJob& job, bool holds_skipped_mount, const platform::ListedEntry& e,
                  Listing& out) {
  // Such files get no node; they are only added to the hidden or visible count, and still move the
  // progress forward.
  if (e.dataless && e.kind != kKindDir) {
    CloudOnly& c = e.hidden ? out.cloud.hidden : out.cloud.visible;
    c.count += 1;
    c.allocated = sat_add(c.allocated, e.allocated);
    c.apparent = sat_add(c.apparent, e.apparent);
    ctx.files.fetch_add(1);
    ctx.bytes.fetch_add(e.allocated);
    return;
  }
  // The path is built here only for parents of a skipped mount, which spares a string for every
  // file elsewhere.
  if (holds_skipped_mount) {
    std::string path = join_name(job.path, e.name);
    if (ctx.skipped_mounts.contains(path)) {
      record_skipped_mount(ctx, path);
      return;
    }
  }
  if (e.kind != kKindDir) {
    out.leaves.push_back(leaf_from(e));
    return;
  }
  std::string path = join_name(job.path, e.name);
  // An unknown device (0) or an empty list of allowed devices lets the folder through.
  if (ctx.one_filesystem && e.device != 0 && !ctx.allowed_devices.empty() &&
      std::find(ctx.allowed_devices.begin(), ctx.allowed_devices.end(), e.device) == ctx.allowed_devices.end()) {
    record_skipped_mount(ctx, path);
    return;
  }
  std::optional<LinkId> link;
  if (e.device != 0 && e.file_id != 0) {
    link = LinkId{e.device, e.file_id};
    // Comes after the mount checks, so a skipped mount is not marked as visited. A refused folder
    // leaves no node and is not listed again.
    if (!visit_folder(ctx, *link)) return;
  }
  bool hidden = e.hidden && !ctx.forced_visible.contains(path);
  // A protected folder becomes a leaf with only its own entry's size; it is never opened here.
  if (ctx.protect_check && protected_folder_kind(ctx.policy, path)) {
    ScanNode n;
    n.name = std::string(e.name);
    n.kind = kKindDir;
    n.own_allocated = n.own_apparent = e.allocated;
    n.modified = e.modified;
    n.hidden = hidden;
    n.is_protected = true;
    out.leaves.push_back(std::move(n));
    return;
  }
  // A cloud folder is also a leaf. A dataless one is not opened at all; otherwise the measured
  // bytes are added to its own, so 4,096 and 10,000 give 14,096 for both sizes.
  if (e.dataless || is_cloud_folder(path)) {
    ScanNode n;
    n.name = std::string(e.name);
    n.kind = kKindDir;
    n.cloud = true;
    n.modified = e.modified;
    n.hidden = hidden;
    n.own_allocated = n.own_apparent = e.allocated;
    if (!e.dataless) {
      auto [bytes, files] = measure_cloud_folder(path);
      n.own_allocated = n.own_apparent = sat_add(e.allocated, bytes);
      n.own_files = files;
    }
    out.leaves.push_back(std::move(n));
    return;
  }
  SubfolderRecord r;
  r.link_id = link;
  r.path = std::move(path);
  // The length is enough, since the name is the end of the path.
  r.name_size = e.name.size();
  r.own_allocated = e.allocated;
  r.own_apparent = e.apparent;
  r.modified = e.modified;
  r.hidden = hidden;
  out.records.push_back(std::move(r));
}

}  // namespace

std::pair<uint64_t, uint64_t> measure_cloud_folder(const std::string& path) {
  // c_str() would end at the null character and open a different folder.
  if (path.find('\0') != std::string::npos) return {0, 0};
  // Reading a cloud folder can block on the network: only its own entries
  // are counted, and counting stops once the time limit has passed.
  auto deadline = std::chrono::steady_clock::now() + kCloudTimeLimit;
  platform::DirReader reader(true);
  if (reader.open(path.c_str()) != 0) return {0, 0};
  uint64_t bytes = 0, files = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    int n = reader.next_batch();
    // The end of the folder and a read error both keep what was counted so far.
    if (n <= 0) break;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (std::chrono::steady_clock::now() >= deadline) return {bytes, files};
      platform::ListedEntry e;
      if (reader.stat_entry(i, e) != 0) continue;
      bytes = sat_add(bytes, e.allocated);
      // Sub-folders and dataless files add their allocated bytes but are not counted as files.
      if (e.kind != kKindDir && !e.dataless) ++files;
    }
  }
  return {bytes, files};
}

// Each job leaves through one of three calls: finish_folder for a root inside a cloud folder,
// walk_unchanged for a folder that need not be read, or finish_listing for the rest, failed and
// cancelled ones included.
void list_folder(ScanContext& ctx, const JobPtr& job) {
  ctx.dirs.fetch_add(1);
  set_current(ctx, utf8_lossy(job->path));
  report_progress(ctx, false);

  // Every sub-folder was tested by name when it was found; only the root
  // may lie inside a cloud folder without being one.
  bool in_cloud = job->parent ? false : inside_cloud_folder(job->path);
  if (in_cloud) {
    auto [bytes, files] =
        is_dataless(job->path) ? std::pair<uint64_t, uint64_t>{0, 0} : measure_cloud_folder(job->path);
    job->cloud = true;
    job->cloud_bytes = bytes;
    job->cloud_files = files;
    ctx.bytes.fetch_add(bytes);
    ctx.files.fetch_add(files);
    finish_folder(ctx, job);
    return;
  }
  if (job->reuse.kind == ReuseDecision::Kind::Walk) {
    walk_unchanged(ctx, job);
    return;
  }

  Listing listing;
  // Looked up once per folder instead of once per entry.
  const bool holds_skipped_mount = !ctx.skipped_parents.empty() && ctx.skipped_parents.contains(job->path);
  platform::DirReader reader;
  if (int err = reader.open(job->path.c_str()); err != 0) {
    job->read_error = true;
    job->read_errno = err;
    record_error(ctx, job->path, os_error_text(err));
  } else {
    bool first = true;
    while (true) {
      int n = reader.next_batch();
      // A negative result is a negated error number, so -13 is stored as 13. After a first good
      // batch the entries already read are kept, and only a general message is recorded.
      if (n < 0) {
        job->read_error = true;
        if (first) job->read_errno = -n;
        record_error(ctx, job->path, first ? os_error_text(-n) : "could not list every file in this folder");
        break;
      }
      if (n == 0) break;
      first = false;
      if (ctx.cancelled()) break;
      platform::ListedEntry e;
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        // One unreadable entry is recorded and left out; the rest of the batch goes on.
        if (int stat_err = reader.stat_entry(i, e); stat_err != 0) {
          record_error(ctx, join_name(job->path, reader.name_at(i)), os_error_text(stat_err));
          continue;
        }
        handle_entry(ctx, *job, holds_skipped_mount, e, listing);
      }
      report_progress(ctx, false);
    }
  }

  std::vector<ScanNode> reused;
  // After a cancel no sub-folder is queued, so the scan can run out of jobs.
  if (!ctx.cancelled()) {
    // Without an earlier node for this folder there is nothing to compare, and every sub-folder is
    // queued with the default decision.
    if (job->reuse.kind == ReuseDecision::Kind::Relist && job->reuse.previous) {
      auto map = previous_folder_map(job->reuse.previous->children);
      // Decide for every record first: taking a kept node over moves it,
      // and the map's keys are its name.
      std::vector<std::pair<ReuseDecision, ScanNode*>> decisions;
      decisions.reserve(listing.records.size());
      for (const SubfolderRecord& r : listing.records) {
        auto it = map.find(r.name());
        // A name the earlier tree lacks is new and gets the default decision. The entry is still
        // pushed, so that decisions and records share their indices.
        if (it == map.end()) {
          decisions.push_back({ReuseDecision{}, nullptr});
          continue;
        }
        decisions.push_back({reuse_check(ctx, r.path, it->second, true, r.modified), it->second});
      }
      for (size_t i = 0; i < listing.records.size(); ++i) {
        auto& [decision, previous] = decisions[i];
        // A kept folder moves over with its whole subtree and needs no job of its own.
        if (decision.kind == ReuseDecision::Kind::Keep) {
          reused.push_back(std::move(*previous));
          continue;
        }
        enqueue_folder(ctx, job, std::move(listing.records[i]), decision);
      }
    } else {
      for (SubfolderRecord& r : listing.records) enqueue_folder(ctx, job, std::move(r), ReuseDecision{});
    }
  }
  finish_listing(ctx, job, std::move(listing.leaves), std::move(reused), listing.cloud);
}

}  // namespace fw::disk_usage::engine
