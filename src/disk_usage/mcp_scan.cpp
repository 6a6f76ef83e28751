/*
 * Scans a folder for an agent on a detached thread, saves the result to the cache and answers
 * summary questions from a finished tree without scanning. start_mcp_scan claims the slot, the
 * thread reports progress and an outcome into it, and mcp_scan_report copies them out. Summaries
 * choose between the window's tree, the kept tree and the saved file by comparing scan times, then
 * build a one-level view with findings. Trees are shared as pointers to const, so a summary can go
 * on using one after the kept scan was dropped. Threads are counted before launch and uncounted by
 * thread_ended, which is what stop_mcp_scans waits for.
 */
#include "disk_usage/mcp_scan.hpp"

#include <pthread.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "disk_usage/disk_usage.hpp"
#include "disk_usage/disk_usage_json.hpp"
#include "disk_usage/disk_usage_scan.hpp"
#include "disk_usage/measure.hpp"
#include "disk_usage/platform/access.hpp"

namespace fw::disk_usage {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

using Kept = McpScanState::Kept;

// Idle time is checked once per period, so a kept scan goes between 600 and about 660 seconds
// after its last use.
constexpr auto kReapEvery = std::chrono::seconds(60);
constexpr uint64_t kKeptIdleSeconds = 600;

// A thread of the state ended: the last thing it does with the state.
void thread_ended(McpScanState& scans) {
  {
    // The count falls under the mutex so the waiter in stop_mcp_scans cannot miss the change
    // between its test and its sleep. The lambda that calls this holds the state by shared_ptr,
    // which keeps `changed` alive through the notify.
    std::lock_guard lock(scans.mutex);
    --scans.threads;
  }
  scans.changed.notify_all();
}

// ---- the kept scan ---------------------------------------------------------------------

struct Chosen {
  fs::path root;
  std::shared_ptr<const ScanNode> tree;
  ScanSummary summary;
};

// A kept scan counts only while the saved file of the same root exists and carries the same stamp.
// A file that was deleted, or replaced by a later scan, therefore makes the kept tree miss. A hit
// restarts the idle time.
std::optional<Chosen> kept_scan_get(McpScanState& scans, const fs::path& root, bool saved_found, uint64_t saved_stamp) {
  if (!saved_found) return std::nullopt;
  std::lock_guard lock(scans.kept_mutex);
  auto& k = scans.kept;
  if (!k || k->root != root || k->stamp != saved_stamp) return std::nullopt;
  k->last_used = Clock::now();
  return Chosen{k->root, k->tree, k->summary};
}

// There is room for one scan, so this replaces a kept scan of any root. The stamp has to be the
// scan time written to the saved file, or kept_scan_get will never match it.
void kept_scan_put(McpScanState& scans, const fs::path& root, uint64_t stamp, const ScanSummary& summary,
                   std::shared_ptr<const ScanNode> tree) {
  std::lock_guard lock(scans.kept_mutex);
  scans.kept = Kept{root, std::move(tree), summary, stamp, Clock::now()};
}

// The body of the thread "disk-usage-mcp-kept": drops the kept scan once it
// was idle for ten minutes, until the scans are stopped.
void kept_scan_reaper(const std::shared_ptr<McpScanState>& scans) {
  ::pthread_setname_np(::pthread_self(), "disk-usage-mcp-kept");
  std::unique_lock lock(scans->mutex);
  // The wait returns false only when a whole period passed without `stopping`, so the body runs
  // about once a minute. A notify from an ended thread just tests the predicate again.
  while (!scans->changed.wait_for(lock, kReapEvery, [&] { return scans->stopping; })) {
    // kept_scan_expire takes kept_mutex, which must not be held together with `mutex`.
    lock.unlock();
    kept_scan_expire(*scans, kKeptIdleSeconds);
    lock.lock();
  }
}

// Starts at most one reaper per state: the flag is set under the lock before the launch and is not
// cleared, even when the launch is refused. The thread is counted first, so a refusal has to undo
// the count through thread_ended.
void start_kept_scan_reaper(const std::shared_ptr<McpScanState>& scans) {
  {
    std::lock_guard lock(scans->mutex);
    if (scans->reaper_started || scans->stopping) return;
    scans->reaper_started = true;
    ++scans->threads;
  }
  // Refused: kept scans then stay until the next one replaces them.
  if (!runtime::start_detached([scans] {
        kept_scan_reaper(scans);
        thread_ended(*scans);
      }))
    thread_ended(*scans);
}

// The scan's start in whole seconds, from its end and its duration: an end at 90500 ms after 30000
// ms gives 60500 / 1000 = 60. The test keeps the unsigned subtraction from wrapping and gives 0
// instead.
uint64_t start_seconds(const ScanSummary& s) {
  return s.scanned_at_ms > s.elapsed_ms ? (s.scanned_at_ms - s.elapsed_ms) / 1000 : 0;
}

// The body of the thread "disk-usage-mcp-scan".
void mcp_scan_thread(const std::shared_ptr<McpScanState>& scans, fs::path root, bool full,
                     std::shared_ptr<std::atomic<bool>> cancel) {
  ::pthread_setname_np(::pthread_self(), "disk-usage-mcp-scan");
  std::optional<fs::path> file = saved_scan_path(root);
  std::optional<ScanNode> previous;
  std::optional<Marker> previous_marker;
  uint64_t previous_start = 0;
  // A full scan ignores the saved one. Otherwise the earlier tree, its marker and its start time
  // go to prepare_scan, and a file that does not load leaves all three unset, as for a first scan.
  if (!full && file) {
    if (auto loaded = load_saved_scan(*file, root, OneFilesystemWish::Yes)) {
      previous = std::move(loaded->tree);
      previous_marker = loaded->header.marker;
      previous_start = start_seconds(loaded->header.summary);
    }
  }
  PreparedScan prepared = prepare_scan(root, true, std::move(previous), previous_marker, previous_start);
  // These are references into `prepared`, which has to outlive the run. Only `request` is moved
  // out below; marker and origin are still read when the scan is saved.
  ScanRequest& request = prepared.request;
  const std::optional<Marker>& marker = prepared.marker;
  const std::string& origin = prepared.origin;
  request.cancel = std::move(cancel);
  // Capturing the pointer by reference is enough here, because the lambda in start_mcp_scan owns
  // it until this function has returned.
  request.on_progress = [&scans](const ScanProgress& p) {
    std::lock_guard lock(scans->mutex);
    scans->slot.progress = p;
  };

  ScanOutcome outcome = run_scan(std::move(request));
  McpScanReport::Outcome end = McpScanReport::Outcome::Finished;
  std::string failure;
  if (!outcome.ok()) {
    end = McpScanReport::Outcome::Failed;
    failure = outcome.failure.message;
  } else if (!file) {
    end = McpScanReport::Outcome::Failed;
    failure = "No app cache folder to keep the scan in.";
  } else {
    // Pruning and the summary both read the tree in the outcome, so they come before it is moved
    // into the shared pointer.
    prune_allowed_folders(outcome.result->root, outcome.result->tree);
    ScanSummary summary = build_scan_summary(0, true, *outcome.result, origin);
    auto tree = std::make_shared<const ScanNode>(std::move(outcome.result->tree));
    if (auto cache = paths::cache_dir()) (void)paths::ensure_private_dir(*cache);
    // The file is written before the tree is kept, and both get the same scan time. A summary that
    // reads the new file's header can then match the kept tree instead of loading the file.
    save_scan(*file, root, true, summary, marker, *tree);
    kept_scan_put(*scans, root, summary.scanned_at_ms, summary, tree);
    start_kept_scan_reaper(scans);
  }
  // The outcome is published last, so whoever sees Finished comes after the save and the kept tree
  // are done.
  std::lock_guard lock(scans->mutex);
  if (scans->slot.used) {
    scans->slot.outcome = end;
    scans->slot.failure = failure;
  }
}

// ---- the summary -----------------------------------------------------------------------

json item_json(const ViewNode& node) {
  json out;
  out["name"] = node.name;
  out["kind"] = std::string(node.kind);
  out["allocated"] = node.allocated;
  out["apparent"] = node.apparent;
  out["files"] = node.files;
  out["dirs"] = node.dirs;
  out["modified"] = node.modified;
  out["category"] = std::string(node.category);
  out["reclaim"] = node.reclaim ? json(std::string(*node.reclaim)) : json(nullptr);
  out["cloud"] = node.cloud;
  out["unreadable"] = node.read_error;
  return out;
}

json finding_json(const Finding& f) {
  return json{{"path", f.path}, {"bytes", f.bytes}, {"files", f.files}, {"kind", f.kind}, {"detail", f.detail}};
}

// Picks the scan to summarize. Without a path the window's tree wins, then the root of the last
// agent scan that is no longer running; a failed one still lends its root, since an earlier saved
// scan may exist there. With a root settled, the freshest of window, kept tree and file is used.
// Each state's lock is released before the next is taken.
Result<Chosen> choose_scan(const std::shared_ptr<McpScanState>& scans, const std::shared_ptr<DiskUsageState>& state,
                           const std::optional<std::string>& path) {
  std::optional<Chosen> window;
  if (state) {
    std::lock_guard lock(state->mutex);
    if (state->scanning) return fail("Disk Usage is scanning right now; ask again when it finishes.");
    if (state->tree && state->summary) window = Chosen{state->root, state->tree, *state->summary};
  }
  std::optional<std::string> last_agent_root;
  {
    std::lock_guard lock(scans->mutex);
    const auto& slot = scans->slot;
    if (slot.used && slot.outcome != McpScanReport::Outcome::Running) last_agent_root = slot.root.native();
  }
  std::string asked;
  if (path) {
    asked = *path;
  } else if (window) {
    return std::move(*window);
  } else if (last_agent_root) {
    asked = *last_agent_root;
  } else {
    return fail(
        "No scan is open in Disk Usage. Scan a folder there or with disk_usage_scan, or pass the path of one scanned "
        "before.");
  }
  FW_TRY(fs::path root, check_scan_folder(asked));
  std::optional<fs::path> file = saved_scan_path(root);
  bool saved_found = false;
  uint64_t saved_stamp = 0;
  if (file) {
    // The header must name the asked root; a file written for another folder counts as not found.
    if (auto header = open_saved_scan(*file); header && fs::path(header->root) == root) {
      saved_found = true;
      saved_stamp = header->summary.scanned_at_ms;
    }
  }
  // The window wins ties: with both stamps at 5000 its tree is used, but a file stamped 7000 is
  // newer and sends the search on to the kept tree and the file.
  if (window && window->root == root && (!saved_found || window->summary.scanned_at_ms >= saved_stamp))
    return std::move(*window);
  if (auto k = kept_scan_get(*scans, root, saved_found, saved_stamp)) return std::move(*k);
  std::unique_lock lock(scans->load_mutex);
  // Looked up again under load_mutex: a caller that waited here while another loaded the same file
  // now finds that tree and does not read it a second time.
  if (auto k = kept_scan_get(*scans, root, saved_found, saved_stamp)) return std::move(*k);
  if (!file) return fail("No app cache folder.");
  auto loaded = load_saved_scan(*file, root, OneFilesystemWish::Either);
  if (!loaded) return fail(root.native() + " has not been scanned in Disk Usage.");
  auto tree = std::make_shared<const ScanNode>(std::move(loaded->tree));
  // The stamp comes from what was just loaded, not from saved_stamp, because the file may have
  // been replaced since its header was read.
  kept_scan_put(*scans, root, loaded->header.summary.scanned_at_ms, loaded->header.summary, tree);
  lock.unlock();
  start_kept_scan_reaper(scans);
  return Chosen{root, tree, loaded->header.summary};
}

}  // namespace

// The folder is checked first, then the window's state, then the slot. False means a scan of this
// same root is already running and the caller can wait on it; another root is an error.
Result<bool> start_mcp_scan(const std::shared_ptr<McpScanState>& scans, const std::shared_ptr<DiskUsageState>& state,
                            std::string_view path, bool full) {
  FW_TRY(fs::path root, check_scan_folder(path));
  if (state) {
    std::lock_guard lock(state->mutex);
    if (state->scanning) return fail("Disk Usage is scanning in the app right now; ask again when it finishes.");
  }
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(scans->mutex);
    auto& s = scans->slot;
    if (scans->stopping) return fail("Fennowick is closing; the scan was not started.");
    if (s.used && s.outcome == McpScanReport::Outcome::Running) {
      if (s.root == root) return false;
      return fail("Already scanning " + s.root.native() + "; one scan at a time.");
    }
    // Testing and claiming the slot happen under one lock, so two callers cannot both start a
    // scan. Raising the thread count here, before the launch, lets stop_mcp_scans wait for a
    // thread that has not begun yet.
    s.used = true;
    s.root = root;
    s.progress.reset();
    s.outcome = McpScanReport::Outcome::Running;
    s.failure.clear();
    s.started = Clock::now();
    scans->cancel = cancel;
    ++scans->threads;
  }
  auto started = runtime::start_detached([scans, root, full, cancel] {
    mcp_scan_thread(scans, root, full, cancel);
    thread_ended(*scans);
  });
  // A refused launch never runs the lambda, so the outcome and the thread count are settled here.
  // Otherwise the slot would stay Running and block every later scan.
  if (!started) {
    {
      std::lock_guard lock(scans->mutex);
      scans->slot.outcome = McpScanReport::Outcome::Failed;
      scans->slot.failure = started.message();
    }
    thread_ended(*scans);
    return started.take_error();
  }
  return true;
}

// Copies the slot under the lock. The progress is null until the scan's first callback, since
// start_mcp_scan clears what the last scan left.
std::optional<McpScanReport> mcp_scan_report(McpScanState& scans) {
  std::lock_guard lock(scans.mutex);
  const auto& s = scans.slot;
  if (!s.used) return std::nullopt;
  McpScanReport out;
  out.root = s.root.native();
  out.outcome = s.outcome;
  out.failure = s.failure;
  out.report["elapsed_s"] =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s.started).count());
  out.report["folder"] = s.root.native();
  if (s.progress) {
    out.report["seen_so_far"] = json{{"bytes", s.progress->bytes},
                                     {"files", s.progress->files},
                                     {"folders", s.progress->dirs},
                                     {"now_in", s.progress->current},
                                     {"unreadable", s.progress->errors}};
  } else {
    out.report["seen_so_far"] = nullptr;
  }
  return out;
}

// Drops the scan once its idle time reaches the limit. Resetting frees the tree only if no summary
// still shares it.
bool kept_scan_expire(McpScanState& scans, uint64_t idle_seconds) {
  std::lock_guard lock(scans.kept_mutex);
  auto& k = scans.kept;
  if (!k || Clock::now() - k->last_used < std::chrono::seconds(idle_seconds)) return false;
  k.reset();
  return true;
}

// `stopping` is raised under the mutex that start_mcp_scan tests it with, so no scan is added to
// the count afterwards. The wait releases that mutex, which the ending threads need to count
// themselves out.
bool stop_mcp_scans(McpScanState& scans, std::chrono::milliseconds limit) {
  std::unique_lock lock(scans.mutex);
  scans.stopping = true;
  scans.cancel->store(true);
  scans.changed.notify_all();
  return scans.changed.wait_for(lock, limit, [&] { return scans.threads == 0; });
}

Result<json> summarize_scan(const std::shared_ptr<McpScanState>& scans, const std::shared_ptr<DiskUsageState>& state,
                            const std::optional<std::string>& path, const std::optional<std::string>& folder,
                            uint32_t top) {
  FW_TRY(Chosen scan, choose_scan(scans, state, path));
  Crumbs crumbs;
  if (folder) {
    fs::path wanted(*folder);
    // Compared by path component and not as text, so with the root /data the folder /data2 is not
    // taken to be inside.
    auto r = scan.root.begin();
    auto w = wanted.begin();
    for (; r != scan.root.end(); ++r, ++w) {
      if (r->empty()) continue;
      if (w == wanted.end() || *r != *w)
        return fail(*folder + " is not inside the scan of " + scan.root.native() + ".");
    }
    // Turns the rest of the path into child indexes. For the root /data and the folder /data/a/b,
    // the crumbs are the index of `a` in the root, then the index of `b` in `a`.
    const ScanNode* node = scan.tree.get();
    for (; w != wanted.end(); ++w) {
      // A trailing slash yields an empty last component, so /data/a/ means the same as /data/a.
      if (w->empty()) continue;
      bool found = false;
      for (uint32_t i = 0; i < node->children.size(); ++i) {
        if (node->children[i].name == w->native()) {
          crumbs.push_back(i);
          node = &node->children[i];
          found = true;
          break;
        }
      }
      if (!found) return fail(*folder + " is not in this scan.");
    }
  }
  ViewOptions options;
  options.focus = crumbs;
  // One level is enough: only the direct children of the focus become items. A `top` of 0 is
  // raised to 1.
  options.depth = 1;
  options.include_hidden = true;
  options.max_children = std::max<uint32_t>(top, 1);
  auto view = build_view(*scan.tree, scan.root, options);
  // The view holds display nodes, while the findings walk scan nodes, so the same crumbs are
  // resolved again in the tree.
  const ScanNode* focus = node_at(*scan.tree, crumbs);
  if (!view || !focus) return fail("That folder is not in this scan.");
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned time.
  const uint64_t now_s =
      now.count() > 0 ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) : 0;
  const fs::path focus_path(view->focus_path);
  std::vector<Finding> findings = collect_findings(*focus, focus_path, now_s, kDefaultFindingLimit, false, true);
  for (auto& f : cloud_findings(*focus, focus_path, false, true)) findings.push_back(std::move(f));

  json summary = json(scan.summary);
  summary.erase("generation");
  summary.erase("drive");
  json largest = json::array();
  // Children that take no space on disk are left out here; `not_listed` below takes its numbers
  // from the view alone.
  for (const auto& child : view->node.children)
    if (child.allocated > 0) largest.push_back(item_json(child));
  json worth = json::array();
  for (const auto& f : findings) worth.push_back(finding_json(f));
  json out;
  out["folder"] = view->focus_path;
  out["folder_size"] = item_json(view->node);
  out["largest"] = std::move(largest);
  out["not_listed"] = json{{"items", view->node.omitted}, {"allocated", view->node.omitted_value}};
  out["note"] = "Sizes in bytes; allocated is space on disk. Nothing was scanned for this answer.";
  out["scan"] = std::move(summary);
  out["worth_a_look"] = std::move(worth);
  return out;
}

}  // namespace fw::disk_usage
