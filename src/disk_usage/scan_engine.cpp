/*
 * Scans one folder into a finished size tree on a pool of worker threads. run_scan reads the mount
 * table, fills the shared ScanContext, queues one job for the root and joins its workers. Workers
 * take jobs from the front of the queue, and enqueue_folder adds one for a sub-folder.
 * finish_listing hands a folder's entries to its job, and finish_folder turns the job into a node
 * once its pending count reaches zero, then climbs to the parent. The node of the job without a
 * parent becomes the result. Hard links are claimed along the way, so the first holder keeps the
 * size.
 */
#include "disk_usage/scan_engine.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/runtime.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/dir_reader.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/scan_context.hpp"
#include "disk_usage/space/volume_aliases.hpp"
#include "disk_usage/text.hpp"
#include "disk_usage/unix_clock.hpp"

namespace fw::disk_usage {

namespace engine {

void set_current(ScanContext& ctx, std::string text) {
  std::lock_guard lock(ctx.current_mutex);
  ctx.current = std::move(text);
}

// Threads that pass the interval check with the same old time race on the exchange, and one of
// them reports. With the last report at 1000 ms, a call at 1149 is dropped and one at 1150 goes
// on. A forced call skips the interval but still has to win the exchange.
void report_progress(ScanContext& ctx, bool forced) {
  if (!ctx.on_progress) return;
  uint64_t now = unix_now_ms();
  uint64_t last = ctx.last_report_ms.load(std::memory_order_relaxed);
  if (!forced && sat_sub(now, last) < kProgressIntervalMs) return;
  if (!ctx.last_report_ms.compare_exchange_strong(last, now)) return;
  ScanProgress p;
  p.root = ctx.root_text;
  {
    // The text is copied under its lock and the lock is released before the callback runs, so a
    // slow callback does not hold up set_current.
    std::lock_guard lock(ctx.current_mutex);
    p.current = ctx.current;
  }
  p.files = ctx.files.load();
  p.dirs = ctx.dirs.load();
  p.bytes = ctx.bytes.load();
  p.errors = ctx.errors.load();
  ctx.on_progress(p);
}

// The counter keeps rising after the message list is full: 50 errors give a count of 50 and 40
// messages.
void record_error(ScanContext& ctx, std::string_view path, std::string_view error) {
  ctx.errors.fetch_add(1);
  std::lock_guard lock(ctx.messages_mutex);
  if (ctx.messages.size() < kMaxMessages) ctx.messages.push_back(utf8_lossy(path) + ": " + std::string(error));
}

void record_skipped_mount(ScanContext& ctx, std::string_view path) {
  std::lock_guard lock(ctx.skipped_mutex);
  if (ctx.skipped_list.size() < kMaxSkippedMounts) ctx.skipped_list.push_back(utf8_lossy(path));
}

bool visit_folder(ScanContext& ctx, const LinkId& id) {
  std::lock_guard lock(ctx.visited_mutex);
  return ctx.visited.insert(id).second;
}

// Call it once per freshly read node: a second call would find the node's own ids claimed and take
// its sizes away. Callers pass no folders, since a folder's link_id serves visit_folder instead.
void claim_hard_links(ScanContext& ctx, ScanNode& node) {
  if (node.linked_files.empty() && !node.link_id) return;
  std::lock_guard lock(ctx.claimed_mutex);
  if (!node.linked_files.empty()) {
    std::vector<LinkedFile> kept;
    kept.reserve(node.linked_files.size());
    // A grouped node loses just the share of files claimed elsewhere. With 100 bytes allocated and
    // two linked files of 30, one of them already claimed, 70 bytes and one linked file remain.
    for (const LinkedFile& f : node.linked_files) {
      if (!ctx.claimed.insert({f.device, f.file_id}).second) {
        node.own_allocated = sat_sub(node.own_allocated, f.allocated);
        node.own_apparent = sat_sub(node.own_apparent, f.apparent);
      } else {
        kept.push_back(f);
      }
    }
    node.linked_files = std::move(kept);
  }
  // A single file counted elsewhere drops to zero size. The link_copy mark is what lets
  // refresh_hard_link recognise it later, now that its link_id is gone.
  if (node.link_id && !ctx.claimed.insert(*node.link_id).second) {
    node.link_id.reset();
    node.own_allocated = 0;
    node.own_apparent = 0;
    node.link_copy = true;
  }
}

// Copies zeroed by an earlier scan are read again too: if the link that carried the size has since
// been deleted, the remaining one must get its real size back before the claims are made.
bool refresh_hard_link(const std::string& path, ScanNode& node) {
  if (node.kind != kKindFile || (!node.link_id && !node.link_copy)) return true;
  platform::ListedEntry e;
  if (platform::stat_path(path.c_str(), false, e) != 0 || e.kind != kKindFile) return false;
  node.own_allocated = e.allocated;
  node.own_apparent = e.apparent;
  node.modified = e.modified;
  node.link_copy = false;
  if (e.link_count > 1 && e.file_id != 0)
    node.link_id = LinkId{e.device, e.file_id};
  else
    node.link_id = ItemId::unlinked(LinkId{e.device, e.file_id});
  return true;
}

void enqueue_folder(ScanContext& ctx, const JobPtr& parent, SubfolderRecord record, ReuseDecision reuse) {
  // The parent's count rises before the job can be seen in the queue. Otherwise a fast worker
  // could finish the child first and take the parent from 1 to 0 while its listing still runs. For
  // the same reason, call this before the parent's finish_listing.
  parent->pending.fetch_add(1);
  auto job = std::make_shared<FolderJob>();
  job->link_id = record.link_id;
  job->path = std::move(record.path);
  job->parent = parent;
  job->own_allocated = record.own_allocated;
  job->own_apparent = record.own_apparent;
  job->modified = record.modified;
  job->hidden = record.hidden;
  job->reuse = reuse;
  {
    std::lock_guard lock(ctx.queue_mutex);
    ctx.queue.push_back(std::move(job));
  }
  ctx.queue_cv.notify_one();
}

namespace {

// Counts and claims everything inside a subtree taken over whole; answers
// the number of folders in it, the node itself included. Its hard-linked
// files are read again: links elsewhere may have come or gone.
uint64_t claim_reused(ScanContext& ctx, ScanNode& node, const std::string& path) {
  if (!node.is_dir()) {
    refresh_hard_link(path, node);
    claim_hard_links(ctx, node);
    return 0;
  }
  if (node.link_id) visit_folder(ctx, *node.link_id);
  uint64_t n = 1;
  for (ScanNode& c : node.children) n += claim_reused(ctx, c, join_name(path, c.name));
  return n;
}

// One node stands for many files; own_files carries their number into the folder totals.
ScanNode cloud_only_node(const CloudOnly& counts, bool hidden) {
  ScanNode n;
  n.name = counts.count == 1 ? std::string("1 file not stored on this disk")
                             : std::to_string(counts.count) + " files not stored on this disk";
  n.kind = kKindFile;
  n.own_allocated = counts.allocated;
  n.own_apparent = counts.apparent;
  n.own_files = counts.count;
  n.hidden = hidden;
  return n;
}

// Trailing slashes are ignored: "/a/b//" gives "b". For "/" nothing is left after the slash, so
// the path itself becomes the name.
std::string final_component(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  std::string name = slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
  return name.empty() ? path : name;
}

}  // namespace

// Call it once per job, after its sub-folders are enqueued, because it gives up the count that
// stands for the listing itself.
void finish_listing(ScanContext& ctx, const JobPtr& job, std::vector<ScanNode> leaves, std::vector<ScanNode> reused,
                    const CloudCounts& cloud) {
  uint64_t files = 0, bytes = 0;
  for (ScanNode& leaf : leaves) {
    if (!leaf.is_dir()) claim_hard_links(ctx, leaf);
    // A leaf with own_files of 0 still counts as one file; a leaf that stands for several counts
    // them all.
    files = sat_add(files, std::max<uint64_t>(1, leaf.own_files));
    bytes = sat_add(bytes, leaf.own_allocated);
  }
  for (ScanNode& node : reused) {
    uint64_t n = claim_reused(ctx, node, join_name(job->path, node.name));
    // Claims may have zeroed copies inside the subtree.
    aggregate_totals(node);
    sort_children(node);
    ctx.reused_dirs.fetch_add(n);
    ctx.dirs.fetch_add(n);
    files = sat_add(files, node.files);
    bytes = sat_add(bytes, node.allocated);
    leaves.push_back(std::move(node));
  }
  // The cloud rows join after the sums were taken, so this call adds nothing for them to the
  // progress counters.
  if (cloud.visible.count > 0) leaves.push_back(cloud_only_node(cloud.visible, false));
  if (cloud.hidden.count > 0) leaves.push_back(cloud_only_node(cloud.hidden, true));
  ctx.files.fetch_add(files);
  ctx.bytes.fetch_add(bytes);
  {
    // Sub-folders may have finished on other workers during the listing and put their nodes here
    // already, so the leaves are appended rather than replacing them.
    std::lock_guard lock(job->mutex);
    if (job->children.empty()) {
      job->children = std::move(leaves);
    } else {
      job->children.reserve(job->children.size() + leaves.size());
      for (ScanNode& n : leaves) job->children.push_back(std::move(n));
    }
  }
  finish_folder(ctx, job);
}

// Each call gives up one count, and whoever gives up the last one builds the node. A folder with
// two sub-folders starts at 1 and rises to 3, so the third call builds it. Climbing is a loop, so
// a deep tree needs no deep stack.
void finish_folder(ScanContext& ctx, JobPtr job) {
  while (job) {
    // The acquire-release order lets the last caller see what the others wrote to the job before
    // they gave up their counts.
    if (job->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ScanNode node;
    node.link_id = job->link_id;
    node.name = final_component(job->path);
    node.kind = kKindDir;
    node.own_allocated = job->own_allocated;
    node.own_apparent = job->own_apparent;
    node.modified = job->modified;
    node.hidden = job->hidden;
    node.read_error = job->read_error;
    // The node stores the error number in one byte: 13 stays 13, while 300 becomes 0.
    node.read_errno = job->read_errno > 0 && job->read_errno < 256 ? static_cast<uint8_t>(job->read_errno) : 0;
    {
      std::lock_guard lock(job->mutex);
      node.children = std::move(job->children);
    }
    // A cloud folder shows the measured sum in place of its children, and both sizes get the same
    // figure: 4096 allocated plus 1000 measured gives 5096.
    if (job->cloud) {
      node.cloud = true;
      node.own_allocated = node.own_apparent = sat_add(job->own_allocated, job->cloud_bytes);
      node.own_files = job->cloud_files;
      node.children.clear();
    }
    // Grouping comes before the totals because it works on own sizes and creates a new leaf whose
    // totals the loop below must set.
    group_small_files(node);
    // Totals and order are made here, bottom-up on the workers: nothing in a
    // finished folder changes afterwards (claims only zero the claiming node).
    for (ScanNode& c : node.children)
      if (!c.is_dir()) set_totals(c);
    set_totals(node);
    sort_level(node);
    JobPtr parent = std::move(job->parent);
    if (!parent) {
      std::lock_guard lock(ctx.result_mutex);
      ctx.result = std::move(node);
      return;
    }
    {
      // The node goes into the parent before the next round gives up the parent's count. The other
      // way round, the parent could be built without this child.
      std::lock_guard lock(parent->mutex);
      parent->children.push_back(std::move(node));
    }
    job = std::move(parent);
  }
}

namespace {

// A worker leaves when the queue is closed, or when it is empty and no job is in progress. An
// empty queue alone is not the end, since a running listing may still add sub-folders.
void scan_worker_loop(ScanContext& ctx) {
  while (true) {
    JobPtr job;
    {
      std::unique_lock lock(ctx.queue_mutex);
      while (true) {
        if (!ctx.closed && !ctx.queue.empty()) {
          job = std::move(ctx.queue.front());
          ctx.queue.pop_front();
          // Raised under the queue mutex together with the pop, so no other worker can see an
          // empty queue and zero active while this job is in hand.
          ctx.active.fetch_add(1);
          break;
        }
        if (!ctx.closed && ctx.active.load() > 0) {
          ctx.queue_cv.wait(lock);
          continue;
        }
        break;
      }
    }
    if (!job) return;
    auto done = [&] {
      // The lock closes a gap: a worker that has just read a non-zero count is already waiting by
      // the time the notice is sent, so it cannot miss it and sleep on.
      if (ctx.active.fetch_sub(1) == 1) {
        std::lock_guard lock(ctx.queue_mutex);
        ctx.queue_cv.notify_all();
      }
    };
    if (ctx.cancelled()) {
      {
        std::lock_guard lock(ctx.queue_mutex);
        ctx.closed = true;
        ctx.queue.clear();
      }
      ctx.queue_cv.notify_all();
      done();
      return;
    }
    list_folder(ctx, job);
    job.reset();
    done();
  }
}

// hardware_concurrency answers 0 when the number is unknown, which gives 4 workers; a machine with
// 16 threads gives 8.
size_t worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return std::min<size_t>(n, 8);
}

uint64_t seconds_or_zero(int64_t s) { return s > 0 ? static_cast<uint64_t>(s) : 0; }

}  // namespace

}  // namespace engine

using namespace engine;

ScanOutcome run_scan(ScanRequest request) {
  auto started = std::chrono::steady_clock::now();
  ScanOutcome out;
  const fs::path root = request.root;
  const std::string root_text = path_text(root);

  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    out.failure.message = os_error_text(errno);
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.failure.message = root_text + " is not a folder";
    return out;
  }

  auto mounts = list_mounts().value_or(std::vector<MountEntry>{});
  const MountEntry* best = best_mount(mounts, root);

  auto ctx = std::make_unique<ScanContext>();
  ctx->reuse = std::move(request.reuse);
  ctx->policy.allowed_folders = request.allowed_folders;
  ctx->policy.no_full_disk_access = request.protect_check;
  ctx->protect_check = request.protect_check;
  ctx->one_filesystem = request.one_filesystem;
  ctx->root_text = root_text;
  ctx->cancel = request.cancel;
  ctx->on_progress = request.on_progress;

  // Only mounts strictly below the root are considered. Firmlink pairs and sibling volumes are let
  // through before the foreign test, which they could otherwise fail by their device number.
  if (request.one_filesystem && best) {
    for (const MountEntry& m : mounts) {
      if (!path_has_prefix(m.mount_point, root) || paths_equal(m.mount_point, root)) continue;
      if (is_firmlink_pair(root, m.mount_point) || is_sibling_volume(root, *best, m)) continue;
      bool foreign = m.device != best->device || m.fs_type != best->fs_type || is_snapshot_mount(m) ||
                     is_pseudo_filesystem(m.fs_type);
      if (!foreign) continue;
      std::string mp = normalized(m.mount_point).native();
      // The parent is taken first because the next line moves the text away.
      ctx->skipped_parents.insert(normalized(fs::path(mp).parent_path()).native());
      ctx->skipped_mounts.insert(std::move(mp));
    }
  }
  if (request.one_filesystem) {
    if (st.st_dev != 0) ctx->allowed_devices.push_back(st.st_dev);
    for (const fs::path& p : volume_roots(mounts, root)) {
      if (paths_equal(p, root)) continue;
      struct stat vs;
      if (::stat(p.c_str(), &vs) == 0 && vs.st_dev != 0) ctx->allowed_devices.push_back(vs.st_dev);
    }
  }
  if (best)
    for (const MountEntry& m : mounts) {
      if (!is_sibling_volume(root, *best, m)) continue;
      fs::path parent = m.mount_point.parent_path();
      if (!paths_equal(parent, "/")) ctx->forced_visible.insert(normalized(parent).native());
      ctx->forced_visible.insert(normalized(m.mount_point).native());
    }
  // The root counts as visited from the start, so meeting it again further down does not look like
  // a new folder.
  if (st.st_dev != 0 && st.st_ino != 0) ctx->visited.insert({static_cast<uint64_t>(st.st_dev), st.st_ino});

  fs::path disk_root = mount_point_of(mounts, root).value_or(root);
  std::optional<VolumeStats> stats;
  if (auto s = volume_statistics(root)) stats = *s;

  auto job = std::make_shared<FolderJob>();
  if (st.st_dev != 0 && st.st_ino != 0) job->link_id = LinkId{static_cast<uint64_t>(st.st_dev), st.st_ino};
  job->path = root.native();
  // st_blocks counts units of 512 bytes: 8 blocks are 4096 bytes.
  job->own_allocated = sat_mul(static_cast<uint64_t>(st.st_blocks), 512);
  job->own_apparent = static_cast<uint64_t>(st.st_size);
  job->modified = seconds_or_zero(st.st_mtim.tv_sec);
  if (request.previous && ctx->reuse.kind != ReuseMode::Kind::None) {
    job->reuse = reuse_check(*ctx, job->path, &*request.previous, true, job->modified);
    // The root has no parent listing that could take it over whole, so it is walked instead.
    if (job->reuse.kind == ReuseDecision::Kind::Keep) job->reuse.kind = ReuseDecision::Kind::Walk;
  }
  // The job must be queued before the first thread starts: a worker that found an empty queue and
  // nothing active would leave at once. No lock is needed yet.
  ctx->queue.push_back(std::move(job));

  size_t n = worker_count();
  std::vector<std::thread> workers;
  std::string start_error;
  for (size_t i = 0; i < n; ++i) {
    auto thread_started = runtime::start_threads([&] {
      // The index is copied because the loop goes on changing it; the context is shared by
      // reference, so each path out of the function joins the workers first.
      workers.emplace_back([&ctx = *ctx, i] {
        std::string name = "disk-usage-" + std::to_string(i);
        ::pthread_setname_np(::pthread_self(), name.c_str());
        scan_worker_loop(ctx);
      });
    });
    if (!thread_started) {
      start_error = thread_started.message();
      break;
    }
  }
  if (!start_error.empty()) {
    // The started workers share this scan's state: stop them before it goes.
    {
      std::lock_guard lock(ctx->queue_mutex);
      ctx->closed = true;
      ctx->queue.clear();
    }
    ctx->queue_cv.notify_all();
    for (auto& w : workers) w.join();
    out.failure.message = start_error;
    return out;
  }
  for (auto& w : workers) w.join();

  // Checked before the result, so a cancel raised at the last moment discards even a complete
  // tree.
  if (ctx->cancelled()) {
    out.failure = {"scan cancelled", true};
    return out;
  }
  std::optional<ScanNode> tree;
  {
    std::lock_guard lock(ctx->result_mutex);
    tree = std::move(ctx->result);
  }
  if (!tree) {
    out.failure.message = root_text + " produced no tree";
    return out;
  }
  set_current(*ctx, "Adding up " + root_text);
  report_progress(*ctx, true);
  // Totals and order were made by finish_folder and finish_listing, so only the labels are still
  // to do.
  finish_tree_with_totals(*tree);
  report_progress(*ctx, true);

  ScanResult r;
  r.tree = std::move(*tree);
  r.stats = stats;
  r.root = root;
  r.disk_root = disk_root;
  auto elapsed = std::chrono::steady_clock::now() - started;
  r.elapsed_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  r.errors = ctx->errors.load();
  // Taken without the lock, as the workers have been joined.
  r.messages = std::move(ctx->messages);
  r.skipped_mounts = std::move(ctx->skipped_list);
  r.reused_dirs = ctx->reused_dirs.load();
  out.result = std::move(r);
  // The earlier tree is dropped only now: jobs pointed into it.
  request.previous.reset();
  return out;
}

}  // namespace fw::disk_usage
