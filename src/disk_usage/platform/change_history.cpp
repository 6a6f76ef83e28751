// The change journal of this process: while the program runs it records
// which folders under the scanned roots changed, so the next scan of a root
// re-reads only those.
//
// Backends, chosen per root when its first marker is taken:
// - fanotify with directory file handles and names, one mark per file
//   system (needs the right to watch a whole file system);
// - inotify, one watch per folder, for trees small enough to watch;
// - none: no marker, and the next scan reuses folders by modification time.
//
// Positions are sequence numbers that start at the wall-clock nanoseconds
// of the journal's start, so a marker saved by an earlier run always lies
// before the journal began watching: such a gap, like a lost event (queue
// overflow), makes the next scan read everything again.
#include "disk_usage/platform/change_history.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/runtime.hpp"
#include "base/fd.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/dir_reader.hpp"
#include "disk_usage/scan_node.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

// Distinct changed folders kept at most; beyond, the journal counts as
// overflowed (everything is read again) and starts afresh.
constexpr size_t kMaxChangedFolders = 1'000'000;
// Folder paths learnt from file handles, kept so a burst of events in one
// folder resolves its handle once.
constexpr size_t kMaxKnownFolders = 8192;

std::string device_text(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

std::string proc_fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

class Journal final : public ChangeHistory {
 public:
  Journal() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    seq_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    fan_fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
    ino_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_limit_ = inotify_watch_budget();
    // Without the reader, events are drained when a marker is taken; a busy
    // file system may overflow the queue, which reads everything again.
    (void)runtime::start_detached([this] { read_loop(); });
  }

  std::optional<Marker> current_marker(const std::vector<fs::path>& watched) override {
    std::lock_guard lock(mutex_);
    drain_locked();
    Marker m;
    for (const fs::path& p : watched) {
      struct stat st;
      if (::stat(p.c_str(), &st) != 0) return std::nullopt;
      if (!ensure_watch_locked(normalized(p), st)) return std::nullopt;
      m.volumes.emplace_back(path_text(p), device_text(st.st_dev));
    }
    m.event_id = seq_;
    return m;
  }

  std::optional<ChangeSet> replay_changes(const Marker& since, const std::vector<fs::path>& watched) override {
    auto now = current_marker(watched);
    if (!now || now->volumes != since.volumes) return std::nullopt;
    if (since.event_id < 1 || since.event_id > now->event_id) return std::nullopt;
    std::lock_guard lock(mutex_);
    bool complete = overflow_seq_ <= since.event_id;
    for (const fs::path& p : watched) {
      auto began = watching_since_locked(normalized(p));
      complete = complete && began && *began <= since.event_id;
    }
    ChangeSet set;
    if (!complete) {
      for (const fs::path& p : watched) set.rescan.insert(normalized(p));
      return set;
    }
    auto collect = [&](const std::map<fs::path, uint64_t>& from, std::set<fs::path>& into) {
      for (const auto& [path, seq] : from) {
        if (seq <= since.event_id) continue;
        for (const fs::path& p : watched)
          if (path_has_prefix(path, p)) {
            into.insert(path);
            break;
          }
      }
    };
    collect(changed_, set.changed);
    collect(appeared_, set.rescan);
    return set;
  }

 private:
  // ---- bookkeeping --------------------------------------------------------

  // A folder whose own entries changed, or (`whole`) a folder that appeared
  // under its name, whose every part must be read again: it may stand where
  // another folder of that name was.
  void record_locked(fs::path folder, bool whole = false) {
    ++seq_;
    bool under = false;
    for (const auto& [root, began] : roots_) under = under || path_has_prefix(folder, root);
    if (!under) return;
    (whole ? appeared_ : changed_)[std::move(folder)] = seq_;
    if (changed_.size() + appeared_.size() > kMaxChangedFolders) overflow_locked();
  }

  void overflow_locked() {
    ++seq_;
    overflow_seq_ = seq_;
    changed_.clear();
    appeared_.clear();
  }

  std::optional<uint64_t> watching_since_locked(const fs::path& path) const {
    std::optional<uint64_t> best;
    for (const auto& [root, began] : roots_)
      if (path_has_prefix(path, root) && (!best || began < *best)) best = began;
    return best;
  }

  bool ensure_watch_locked(const fs::path& path, const struct stat& st) {
    if (watching_since_locked(path)) return true;
    bool watching = fanotify_watch_locked(path, st) || inotify_watch_tree_locked(path, st.st_dev);
    if (watching) roots_.emplace_back(path, seq_);
    return watching;
  }

  // ---- fanotify -----------------------------------------------------------

  bool fanotify_watch_locked(const fs::path& path, const struct stat& st) {
    if (fan_fd_ < 0) return false;
    if (fan_devices_.contains(st.st_dev)) return true;
    struct statfs sfs;
    if (::statfs(path.c_str(), &sfs) != 0) return false;
    Fd mount(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mount.valid()) return false;
    // Every event names the folder whose entries (or a file in it) changed.
    const uint64_t mask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR;
    if (::fanotify_mark(fan_fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, path.c_str()) != 0) return false;
    uint64_t fsid;
    static_assert(sizeof fsid == sizeof sfs.f_fsid);
    std::memcpy(&fsid, &sfs.f_fsid, sizeof fsid);
    // Both tables name the descriptor; it is closed once, through the first.
    const int mount_fd = mount.release();
    fan_devices_[st.st_dev] = mount_fd;
    fan_mounts_[fsid] = mount_fd;
    return true;
  }

  void fanotify_drain_locked() {
    if (fan_fd_ < 0) return;
    alignas(fanotify_event_metadata) char buf[64 * 1024];
    while (true) {
      ssize_t n = ::read(fan_fd_, buf, sizeof buf);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return broken_locked(fan_fd_);
      if (n <= 0) return;
      // Events that carry a name are not padded to the metadata's
      // alignment, so each one's metadata is copied out before it is read.
      size_t at = 0;
      const auto got = static_cast<size_t>(n);
      while (at + FAN_EVENT_METADATA_LEN <= got) {
        fanotify_event_metadata meta;
        std::memcpy(&meta, buf + at, sizeof meta);
        if (meta.event_len < FAN_EVENT_METADATA_LEN || meta.event_len > got - at) break;
        if (meta.mask & FAN_Q_OVERFLOW) {
          overflow_locked();
        } else {
          fanotify_event_locked(meta, buf + at);
        }
        if (meta.fd >= 0) ::close(meta.fd);
        at += meta.event_len;
      }
    }
  }

  // `meta` is the event's metadata, `raw` where the event starts in the
  // read buffer (its information records follow the metadata there).
  void fanotify_event_locked(const fanotify_event_metadata& meta, const char* raw) {
    const char* end = raw + meta.event_len;
    const char* at = raw + meta.metadata_len;
    while (at + sizeof(fanotify_event_info_header) <= end) {
      auto* info = reinterpret_cast<const fanotify_event_info_fid*>(at);
      if (info->hdr.len == 0) return;
      if (info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID) {
        uint64_t fsid;
        std::memcpy(&fsid, &info->fsid, sizeof fsid);
        auto mount = fan_mounts_.find(fsid);
        if (mount == fan_mounts_.end()) return;
        auto* handle = reinterpret_cast<file_handle*>(const_cast<unsigned char*>(info->handle));
        fs::path folder;
        std::string key(reinterpret_cast<const char*>(&fsid), sizeof fsid);
        key.append(reinterpret_cast<const char*>(handle), sizeof(file_handle) + handle->handle_bytes);
        if (auto known = folder_paths_.find(key); known != folder_paths_.end()) {
          folder = known->second;
        } else {
          const Fd opened(::open_by_handle_at(mount->second, handle, O_PATH | O_CLOEXEC));
          if (!opened.valid()) {
            // A folder that is gone by now: its parent saw the removal. Any
            // other failure leaves the history incomplete.
            if (errno != ESTALE && errno != ENOENT) overflow_locked();
            return;
          }
          const std::string path = proc_fd_path(opened.get());
          if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return;
          folder = normalized(fs::path(path));
          if (folder_paths_.size() >= kMaxKnownFolders) folder_paths_.clear();
          folder_paths_.emplace(std::move(key), folder);
        }
        // A folder renamed or removed changes the paths of everything
        // below it: the paths learnt so far are forgotten.
        if ((meta.mask & FAN_ONDIR) && (meta.mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE)))
          folder_paths_.clear();
        record_locked(folder);
        if (info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && (meta.mask & FAN_ONDIR) &&
            (meta.mask & (FAN_CREATE | FAN_MOVED_TO))) {
          const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
          if (name < end && *name && std::string_view(name) != ".") record_locked(folder / name, true);
        }
        return;
      }
      at += info->hdr.len;
    }
  }

  // ---- inotify ------------------------------------------------------------

  static size_t inotify_watch_budget() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    size_t limit = 8192;
    in >> limit;
    return std::min<size_t>(limit / 2, 200'000);
  }

  // Watches every folder of the tree on the root's file system; gives up
  // (and drops what it added) when the tree has more folders than the
  // budget allows; such a root is not walked again in this run.
  bool inotify_watch_tree_locked(const fs::path& root, dev_t device) {
    if (ino_fd_ < 0 || too_large_.contains(root)) return false;
    std::vector<int> added;
    if (!inotify_add_tree_locked(root.native(), device, &added)) {
      for (int wd : added) {
        ::inotify_rm_watch(ino_fd_, wd);
        wd_paths_.erase(wd);
      }
      too_large_.insert(root);
      return false;
    }
    return true;
  }

  bool inotify_add_tree_locked(const std::string& top, dev_t device, std::vector<int>* added) {
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                          IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      if (wd_paths_.size() >= inotify_limit_) return false;
      int wd = ::inotify_add_watch(ino_fd_, dir.c_str(), mask);
      if (wd < 0) {
        if (errno == ENOSPC) return false;
        continue;  // unreadable or gone: the scan reports it
      }
      if (added && !wd_paths_.contains(wd)) added->push_back(wd);
      wd_paths_[wd] = dir;
      platform::DirReader reader;
      if (reader.open(dir.c_str()) != 0) continue;
      while (true) {
        int n = reader.next_batch();
        if (n <= 0) break;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
          platform::ListedEntry e;
          if (reader.stat_entry(i, e) != 0 || e.kind != kKindDir || e.device != device) continue;
          stack.push_back(join_name(dir, e.name));
        }
      }
    }
    return true;
  }

  void inotify_drain_locked() {
    if (ino_fd_ < 0) return;
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      ssize_t n = ::read(ino_fd_, buf, sizeof buf);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return broken_locked(ino_fd_);
      if (n <= 0) return;
      for (char* at = buf; at < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          overflow_locked();
          continue;
        }
        if (ev->mask & IN_IGNORED) {
          wd_paths_.erase(ev->wd);
          continue;
        }
        auto it = wd_paths_.find(ev->wd);
        if (it == wd_paths_.end()) continue;
        std::string dir = it->second;
        if (ev->mask & IN_DELETE_SELF) continue;  // the parent saw the removal
        record_locked(normalized(fs::path(dir)));
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
          // A new or moved-in folder: watch it (a moved folder keeps its
          // watches, which then learn their new paths) and read it again
          // whole, since events inside it may have come before its watch.
          std::string sub = join_name(dir, ev->name);
          record_locked(normalized(fs::path(sub)), true);
          struct stat st;
          if (::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
          if (!inotify_add_tree_locked(sub, st.st_dev, nullptr)) overflow_locked();
        }
      }
    }
  }

  // ---- reading ------------------------------------------------------------

  // A queue that can no longer be read: its history is lost, and nothing
  // watches through it any more (the roots it served get no marker).
  void broken_locked(int& fd) {
    ::close(fd);
    fd = -1;
    overflow_locked();
    roots_.clear();
    for (const auto& [device, mount_fd] : fan_devices_) ::close(mount_fd);
    fan_devices_.clear();
    fan_mounts_.clear();
    wd_paths_.clear();
  }

  void drain_locked() {
    fanotify_drain_locked();
    inotify_drain_locked();
  }

  void read_loop() {
    ::pthread_setname_np(::pthread_self(), "disk-usage-journal");
    while (true) {
      pollfd fds[2];
      {
        std::lock_guard lock(mutex_);
        fds[0] = {fan_fd_, POLLIN, 0};
        fds[1] = {ino_fd_, POLLIN, 0};
      }
      if (fds[0].fd < 0 && fds[1].fd < 0) return;
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno != EINTR) return;
      std::lock_guard lock(mutex_);
      drain_locked();
    }
  }

  std::mutex mutex_;
  uint64_t seq_ = 0;
  uint64_t overflow_seq_ = 0;
  int fan_fd_ = -1;
  int ino_fd_ = -1;
  size_t inotify_limit_ = 0;
  std::vector<std::pair<fs::path, uint64_t>> roots_;        // watched roots and the position they began at
  std::map<fs::path, uint64_t> changed_;                    // folder → position of its last change
  std::map<fs::path, uint64_t> appeared_;                   // folder created or moved in → its position
  std::unordered_map<dev_t, int> fan_devices_;              // marked file systems → a descriptor on them
  std::unordered_map<uint64_t, int> fan_mounts_;            // fsid → the same descriptor
  std::unordered_map<std::string, fs::path> folder_paths_;  // fsid and file handle → folder path
  std::unordered_map<int, std::string> wd_paths_;           // inotify watch → folder path
  std::set<fs::path> too_large_;                            // roots with more folders than inotify may watch
};

}  // namespace

ChangeHistory& change_history() {
  static Journal* journal = new Journal();  // lives for the whole run; its reader never ends
  return *journal;
}

std::optional<Marker> current_marker(const std::vector<fs::path>& watched) {
  return change_history().current_marker(watched);
}

std::optional<ChangeSet> replay_changes(const Marker& since, const std::vector<fs::path>& watched) {
  return change_history().replay_changes(since, watched);
}

}  // namespace fw::disk_usage
