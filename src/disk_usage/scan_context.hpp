#pragma once
// Internals of the scan engine shared by its three parts: the engine
// (scan_engine.cpp), the folder listing (folder_listing.cpp) and the reuse
// of an earlier tree (reuse.cpp).
//
// Locks: the queue mutex, each job's children mutex, the visited-folders
// mutex, the claimed-hard-links mutex, and the mutexes of `current`,
// `messages`, `skipped_mounts` and the result slot. No code holds two at once.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk_usage/classify.hpp"
#include "disk_usage/scan_engine.hpp"

namespace fw::disk_usage::engine {

struct LinkIdHash {
  size_t operator()(const LinkId& id) const noexcept {
    return std::hash<uint64_t>()(id.file_id * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// What to do with a folder that has a node in the earlier tree.
struct ReuseDecision {
  enum class Kind : uint8_t { Fresh, Keep, Walk, Relist };
  Kind kind = Kind::Fresh;
  ScanNode* previous = nullptr;  // the earlier node (Keep, Walk, Relist)
};

struct FolderJob {
  std::optional<LinkId> link_id;
  std::string path;
  std::shared_ptr<FolderJob> parent;
  // 1 for the folder's own listing plus 1 per sub-folder job not finished.
  std::atomic<uint64_t> pending{1};
  std::mutex mutex;
  std::vector<ScanNode> children;
  uint64_t own_allocated = 0;
  uint64_t own_apparent = 0;
  uint64_t modified = 0;
  bool hidden = false;
  bool read_error = false;
  int read_errno = 0;
  bool cloud = false;
  uint64_t cloud_bytes = 0;
  uint64_t cloud_files = 0;
  ReuseDecision reuse;
};
using JobPtr = std::shared_ptr<FolderJob>;

// A sub-folder found by a listing or by the walk of a reused folder.
struct SubfolderRecord {
  std::optional<LinkId> link_id;
  std::string path;
  size_t name_size = 0;  // the final component is the end of `path`
  uint64_t own_allocated = 0;
  uint64_t own_apparent = 0;
  uint64_t modified = 0;
  bool hidden = false;
  std::string_view name() const { return std::string_view(path).substr(path.size() - name_size); }
};

// Files held only in the cloud, counted per folder instead of listed.
struct CloudOnly {
  uint64_t count = 0, allocated = 0, apparent = 0;
};
struct CloudCounts {
  CloudOnly visible, hidden;
};

struct ScanContext {
  ReuseMode reuse;
  AccessPolicy policy;
  bool protect_check = false;
  bool one_filesystem = true;
  std::string root_text;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::function<void(const ScanProgress&)> on_progress;

  std::atomic<uint64_t> files{0}, dirs{0}, bytes{0}, errors{0}, reused_dirs{0}, last_report_ms{0};
  std::mutex current_mutex;
  std::string current;
  std::mutex messages_mutex;
  std::vector<std::string> messages;
  std::mutex skipped_mutex;
  std::vector<std::string> skipped_list;

  // Read-only after start.
  std::unordered_set<std::string> skipped_mounts;
  std::unordered_set<std::string> skipped_parents;  // folders that hold a skipped mount point
  std::vector<uint64_t> allowed_devices;
  std::unordered_set<std::string> forced_visible;

  std::mutex visited_mutex;
  std::unordered_set<LinkId, LinkIdHash> visited;
  std::mutex claimed_mutex;
  std::unordered_set<LinkId, LinkIdHash> claimed;

  std::mutex result_mutex;
  std::optional<ScanNode> result;

  // The work queue.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<JobPtr> queue;
  bool closed = false;
  std::atomic<uint64_t> active{0};

  bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
};

void report_progress(ScanContext& ctx, bool forced);
void set_current(ScanContext& ctx, std::string text);
void record_error(ScanContext& ctx, std::string_view path, std::string_view error);
void record_skipped_mount(ScanContext& ctx, std::string_view path);
// Enters the pair in the visited folders; false when it was there already.
bool visit_folder(ScanContext& ctx, const LinkId& id);
void claim_hard_links(ScanContext& ctx, ScanNode& node);
// Reads a hard-linked file of an earlier tree again (its sizes and link
// count), to be claimed afresh; other items are left as they are. False
// when the file cannot be read there any more (the node is left unchanged).
bool refresh_hard_link(const std::string& path, ScanNode& node);
void enqueue_folder(ScanContext& ctx, const JobPtr& parent, SubfolderRecord record, ReuseDecision reuse);
void finish_listing(ScanContext& ctx, const JobPtr& job, std::vector<ScanNode> leaves, std::vector<ScanNode> reused,
                    const CloudCounts& cloud);
void finish_folder(ScanContext& ctx, JobPtr job);

// folder_listing.cpp
void list_folder(ScanContext& ctx, const JobPtr& job);
// Bytes and files of a cloud folder's own entries, within 1.5 seconds.
std::pair<uint64_t, uint64_t> measure_cloud_folder(const std::string& path);

// reuse.cpp
ReuseDecision reuse_check(const ScanContext& ctx, std::string_view path, ScanNode* previous, bool known,
                          uint64_t modified);
void walk_unchanged(ScanContext& ctx, const JobPtr& job);
std::unordered_map<std::string_view, ScanNode*> previous_folder_map(std::vector<ScanNode>& children);

}  // namespace fw::disk_usage::engine
