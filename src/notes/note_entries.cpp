// The walk of a section and the entries of its files, with the process-wide
// cache that keeps a repeated listing from reading unchanged files again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/raw_names.hpp"
#include "notes/folder_listing.hpp"
#include "notes/fs_ops.hpp"
#include "notes/library_items.hpp"
#include "notes/note_outline.hpp"
#include "notes/notes_library.hpp"
#include "notes/path_pieces.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

constexpr size_t kHeadBytes = 65536;
constexpr size_t kCacheLimit = 50000;

// What the entry of a file is built from.
struct FileStatus {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  // Files of cloud-synced folders whose contents are not on this disk.
  // Linux file systems have no such flag, so nothing is ever dataless here.
  bool dataless = false;
};

// The status of the regular file `name` in the folder open as `dir_fd`,
// links not followed (a link is no file here: ELOOP).
std::optional<FileStatus> file_status(int dir_fd, const char* name, int& err) {
  struct statx sx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    err = errno;
    return std::nullopt;
  }
  if (S_ISLNK(sx.stx_mode)) {
    err = ELOOP;
    return std::nullopt;
  }
  FileStatus st;
  st.size = sx.stx_size;
  auto ms = [](const struct statx_timestamp& t) {
    return fsops::time_ms(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  };
  if (sx.stx_mask & STATX_MTIME) st.modified_ms = ms(sx.stx_mtime);
  if (sx.stx_mask & STATX_BTIME) st.created_ms = ms(sx.stx_btime);
  return st;
}

// At most the first 64 KiB of the file `name` in the folder open as `dir_fd`;
// what was read when reading fails.
std::string read_note_head(int dir_fd, const char* name, bool dataless) {
  std::string head;
  if (dataless) return head;
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return head;
  head.resize(kHeadBytes);
  size_t got = 0;
  while (got < kHeadBytes) {
    ssize_t n = ::read(fd, head.data() + got, kHeadBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

// The entry of `file`, whose contents are read as `name` in the folder open
// as `dir_fd`.
NoteEntry build_note_entry(std::string rel, const fs::path& file, int dir_fd, const char* name, NotesSection section,
                           const FileStatus& st) {
  NoteEntry e;
  e.name = raw_name_text(file.filename().native());
  e.ext = lowercase_extension(file);
  e.path = std::move(rel);
  e.size = st.size;
  e.modified_ms = st.modified_ms;
  e.created_ms = st.created_ms;
  std::string stem = file_stem_text(file);
  bool notes_text = section == NotesSection::Notes && e.ext != "excalidraw";
  if (notes_text || is_requests_section(section)) {
    std::string head = text::lossy(read_note_head(dir_fd, name, st.dataless));
    if (notes_text) {
      NoteOutline o = note_outline(head, e.ext, stem);
      e.title = std::move(o.title);
      e.preview = std::move(o.preview);
      e.tags = std::move(o.tags);
    } else {
      RequestOutline o = request_outline(head, stem);
      e.title = std::move(o.title);
      e.preview = std::move(o.preview);
      e.requests = std::move(o.requests);
    }
  } else {
    e.title = std::move(stem);
  }
  return e;
}

// The cache key of a path: its components joined by "/", so that a doubled
// separator or a "." does not make another key.
std::string cache_key(const fs::path& path) {
  const std::string& s = path.native();
  std::string key;
  key.reserve(s.size());
  for (std::string_view piece : PathPieces(s)) {
    if (piece == ".") continue;
    key.push_back('/');
    key.append(piece);
  }
  if (!s.empty() && s[0] != '/' && !key.empty()) key.erase(0, 1);
  return key;
}

// The cache is split into shards by the key's hash, each behind its own
// lock, so that the threads of one walk seldom wait for each other; the
// bound on the number of values holds for the whole cache.
class NoteEntryCache {
 public:
  // Entries are shared, so that a lookup copies no text under a lock.
  struct Value {
    uint64_t size;
    uint64_t modified_ms;
    std::shared_ptr<const NoteEntry> entry;
  };

  std::shared_ptr<const NoteEntry> lookup(const std::string& key, NotesSection section, const FileStatus& st) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return nullptr;
    const auto& slot = it->second[static_cast<size_t>(section)];
    if (!slot || slot->size != st.size || st.modified_ms == 0 || st.dataless || slot->modified_ms != st.modified_ms)
      return nullptr;
    return slot->entry;
  }

  void store(const std::string& key, NotesSection section, const FileStatus& st,
             std::shared_ptr<const NoteEntry> entry) {
    if (count_.load() >= kCacheLimit) prune();
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto& slot = shard.map[key][static_cast<size_t>(section)];
    if (!slot) ++count_;
    slot = Value{st.size, st.modified_ms, std::move(entry)};
  }

  void forget(const std::string& key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return;
    for (const auto& slot : it->second)
      if (slot) --count_;
    shard.map.erase(it);
  }

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::array<std::optional<Value>, 5>> map;
  };

  Shard& shard_of(const std::string& key) { return shards_[std::hash<std::string>{}(key) % shards_.size()]; }

  // Drops the values of files that are gone; empties the cache when that
  // does not bring it below the limit.
  void prune() {
    std::lock_guard prune_lock(prune_mutex_);
    if (count_.load() < kCacheLimit) return;  // another thread pruned
    for (Shard& shard : shards_) {
      std::lock_guard lock(shard.mutex);
      for (auto it = shard.map.begin(); it != shard.map.end();) {
        struct stat st {};
        if (::stat(it->first.c_str(), &st) != 0) {
          for (const auto& slot : it->second)
            if (slot) --count_;
          it = shard.map.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (count_.load() >= kCacheLimit) {
      for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        for (const auto& [key, slots] : shard.map)
          for (const auto& slot : slots)
            if (slot) --count_;
        shard.map.clear();
      }
    }
  }

  std::array<Shard, 64> shards_;
  std::mutex prune_mutex_;
  std::atomic<size_t> count_{0};
};

std::atomic<NoteEntryCache*> g_cache{nullptr};

NoteEntryCache& entry_cache() {
  static NoteEntryCache* cache = [] {
    auto* c = new NoteEntryCache;  // lives until the process ends
    g_cache.store(c);
    return c;
  }();
  return *cache;
}

// Newest first, equal times by path bytes. The entries are large, so their
// order is found on indices and they are moved once.
void sort_entries(std::vector<NoteEntry>& entries) {
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const NoteEntry& a = entries[x];
    const NoteEntry& b = entries[y];
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    return a.path < b.path;
  });
  std::vector<NoteEntry> sorted;
  sorted.reserve(entries.size());
  for (uint32_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// The entry of the file `name` in the folder open as `dir_fd`, whose status
// was read: from the cache when it is still valid there, else built and
// stored. `file()` gives the file's path; it is asked only when the entry is
// built.
template <class FilePath>
NoteEntry entry_for(const std::string& key, std::string rel, FilePath&& file, int dir_fd, const char* name,
                    NotesSection section, const FileStatus& st) {
  NoteEntryCache& cache = entry_cache();
  if (auto hit = cache.lookup(key, section, st)) {
    NoteEntry copy = *hit;
    copy.path = std::move(rel);
    return copy;
  }
  NoteEntry entry = build_note_entry(std::move(rel), file(), dir_fd, name, section, st);
  cache.store(key, section, st, std::make_shared<const NoteEntry>(entry));
  return entry;
}

bool is_plain_file_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FolderListing::~FolderListing() {
  if (dir_) ::closedir(dir_);
}

bool FolderListing::next(std::string& name, Kind& kind) {
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir_);
    if (!d) return false;
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir_), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    name.assign(n);
    kind = type == DT_REG ? Kind::File : type == DT_DIR ? Kind::Folder : Kind::Other;
    return true;
  }
}

std::optional<FolderListing> open_listing(const OpenSection& section, const std::string& raw_relative) {
  int err = 0;
  beneath::Fd fd = beneath::open(section.fd.get(), raw_relative, O_RDONLY | O_DIRECTORY, err);
  if (!fd.valid()) return std::nullopt;
  DIR* d = ::fdopendir(fd.get());
  if (!d) return std::nullopt;
  (void)fd.release();
  return FolderListing(d);
}

Result<FolderListing> open_top_listing(const OpenSection& section) {
  int fd = ::openat(section.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (d) return FolderListing(d);
  int err = errno;
  if (fd >= 0) ::close(fd);
  return fail("Cannot read " + path_text(section.dir) + ": " + errno_text(err));
}

bool is_tool_folder_at(int parent, const std::string& name) {
  if (name == "Pods" || name == "__pycache__" || name == "DerivedData" || name == "node_modules" ||
      name == "jspm_packages" || name == "bower_components")
    return true;
  beneath::Fd folder(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;
  if (is_plain_file_at(folder.get(), "CACHEDIR.TAG") || is_plain_file_at(folder.get(), "pyvenv.cfg")) return true;
  if (name == "vendor" &&
      (is_plain_file_at(folder.get(), "modules.txt") || is_plain_file_at(folder.get(), "autoload.php")))
    return true;
  return false;
}

bool read_all(int fd, std::string& out, int& err) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool name_less_ignoring_case(std::string_view a, std::string_view b) { return text::lower(a) < text::lower(b); }

Result<NoteEntry> note_entry_at(int folder, const std::string& name, const fs::path& dir, const fs::path& file,
                                NotesSection section) {
  int err = 0;
  std::optional<FileStatus> st = file_status(folder, name.c_str(), err);
  if (!st) return fail("Cannot read " + path_text(file) + ": " + errno_text(err));
  return entry_for(
      cache_key(file), library_relative_path(dir, file), [&] { return file; }, folder, name.c_str(), section, *st);
}

void forget_cached_entry(const fs::path& path) {
  NoteEntryCache* cache = g_cache.load();
  if (!cache) return;
  cache->forget(cache_key(path));
}

namespace {

constexpr size_t kWalkThreads = 8;

struct WalkFolder {
  fs::path path;
  std::string key;  // cache key of the folder
  std::string rel;  // relative item path of the folder ("" for the section folder)
  std::string raw;  // the same with the names' own bytes
};

// Adds the entries of the folder's files and collects its sub-folders.
void walk_one_folder(FolderListing& listing, const WalkFolder& folder, NotesSection section,
                     std::vector<NoteEntry>& entries, std::vector<WalkFolder>& subfolders) {
  std::string name, key, rel;
  FolderListing::Kind kind;
  while (listing.next(name, kind)) {
    if (name[0] == '.') continue;
    if (kind == FolderListing::Kind::File) {
      if (!section_has_extension(section, extension_of_name(name))) continue;
      int err = 0;
      std::optional<FileStatus> st = file_status(listing.fd(), name.c_str(), err);
      if (!st) continue;
      key.assign(folder.key).append("/").append(name);
      rel.assign(folder.rel);
      if (!rel.empty()) rel.push_back('/');
      rel.append(raw_name_text(name));
      entries.push_back(entry_for(
          key, rel, [&] { return folder.path / name; }, listing.fd(), name.c_str(), section, *st));
    } else if (kind == FolderListing::Kind::Folder) {
      if (is_tool_folder_at(listing.fd(), name)) continue;
      std::string sub_rel = folder.rel.empty() ? raw_name_text(name) : folder.rel + "/" + raw_name_text(name);
      std::string sub_raw = folder.raw.empty() ? name : folder.raw + "/" + name;
      subfolders.push_back({folder.path / name, folder.key + "/" + name, std::move(sub_rel), std::move(sub_raw)});
    }
  }
}

// The folders below the section folder, listed by several threads: a shared
// stack of folders still to list, and the count of folders being listed, so
// that the walk ends when both are empty.
class ParallelWalk {
 public:
  ParallelWalk(const OpenSection& open, NotesSection section, std::vector<WalkFolder> start)
      : open_(open), section_(section), pending_(std::move(start)) {}

  void run(std::vector<NoteEntry>& entries) {
    size_t threads = std::min<size_t>(kWalkThreads, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::vector<NoteEntry>> found(threads);
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) {
      try {
        workers.emplace_back([this, &found, t] { work(found[t]); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread works too
      }
    }
    work(found[0]);
    for (auto& w : workers) w.join();
    for (auto& part : found)
      for (auto& e : part) entries.push_back(std::move(e));
  }

 private:
  void work(std::vector<NoteEntry>& entries) {
    std::vector<WalkFolder> subfolders;
    for (;;) {
      WalkFolder folder;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) return;
        folder = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
      }
      subfolders.clear();
      // Looked up from the section folder again, so that a folder swapped
      // for a link since it was listed is not entered.
      if (std::optional<FolderListing> listing = open_listing(open_, folder.raw))
        walk_one_folder(*listing, folder, section_, entries, subfolders);
      {
        std::lock_guard lock(mutex_);
        for (auto& sub : subfolders) pending_.push_back(std::move(sub));
        --busy_;
      }
      ready_.notify_all();
    }
  }

  const OpenSection& open_;
  NotesSection section_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<WalkFolder> pending_;
  size_t busy_ = 0;
};

}  // namespace

Result<std::vector<NoteEntry>> walk_section(const std::string& root, NotesSection section) {
  FW_TRY(OpenSection open, open_section(root, section));
  std::vector<NoteEntry> entries;
  std::vector<WalkFolder> subfolders;
  // The section folder is listed here first: its failure ends the walk.
  WalkFolder top{open.dir, cache_key(open.dir), "", ""};
  FW_TRY(FolderListing listing, open_top_listing(open));
  walk_one_folder(listing, top, section, entries, subfolders);
  if (!subfolders.empty()) ParallelWalk(open, section, std::move(subfolders)).run(entries);
  sort_entries(entries);
  return entries;
}

}  // namespace fw::notes
