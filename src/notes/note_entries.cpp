// The walk of a section and the entries of its files, with the process-wide
// cache that keeps a repeated listing from reading unchanged files again.
#include <dirent.h>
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
#include "app/runtime.hpp"
#include "notes/folder_listing.hpp"
#include "notes/fs_ops.hpp"
#include "notes/library_items.hpp"
#include "notes/note_outline.hpp"
#include "notes/notes_library.hpp"
#include "notes/path_pieces.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

constexpr size_t kHeadBytes = kEntryHeadBytes;
constexpr size_t kCacheLimit = 50000;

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
std::string read_note_head(int dir_fd, const char* name) {
  std::string head;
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

// The entry of the file named `file_name` (its own bytes); `read_head()`
// gives at most the first 64 KiB of its contents and is asked only when the
// entry is built from them and the file is not dataless.
template <class ReadHead>
NoteEntry build_note_entry(std::string rel, std::string_view file_name, NotesSection section, const FileStatus& st,
                           ReadHead&& read_head) {
  NoteEntry e;
  e.name = raw_name_text(file_name);
  e.ext = extension_of_name(file_name);
  e.path = std::move(rel);
  e.size = st.size;
  e.modified_ms = st.modified_ms;
  e.created_ms = st.created_ms;
  std::string stem = stem_of_name(file_name);
  bool notes_text = section == NotesSection::Notes && e.ext != "excalidraw";
  if (entry_reads_head(section, e.ext)) {
    std::string head = st.dataless ? std::string() : text::lossy(read_head());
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

// The entry of the file `file_name`, read as `name` in the folder open as
// `dir_fd`, whose status was read: from the cache when it is still valid
// there, else built and stored.
std::shared_ptr<const NoteEntry> shared_entry_for(const std::string& key, const std::string& rel,
                                                  std::string_view file_name, int dir_fd, const char* name,
                                                  NotesSection section, const FileStatus& st) {
  NoteEntryCache& cache = entry_cache();
  if (auto hit = cache.lookup(key, section, st)) return hit;
  auto entry = std::make_shared<const NoteEntry>(
      build_note_entry(rel, file_name, section, st, [&] { return read_note_head(dir_fd, name); }));
  cache.store(key, section, st, entry);
  return entry;
}

// The same as an entry of its own, its `path` set to `rel`.
NoteEntry entry_for(const std::string& key, std::string rel, std::string_view file_name, int dir_fd, const char* name,
                    NotesSection section, const FileStatus& st) {
  NoteEntry copy = *shared_entry_for(key, rel, file_name, dir_fd, name, section, st);
  copy.path = std::move(rel);
  return copy;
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

bool name_less_ignoring_case(std::string_view a, std::string_view b) { return text::lower(a) < text::lower(b); }

Result<NoteEntry> note_entry_at(int folder, const std::string& name, const fs::path& dir, const fs::path& file,
                                NotesSection section) {
  int err = 0;
  std::optional<FileStatus> st = file_status(folder, name.c_str(), err);
  if (!st) return fail("Cannot read " + path_text(file) + ": " + errno_text(err));
  return entry_for(cache_key(file), library_relative_path(dir, file), file.filename().native(), folder, name.c_str(),
                   section, *st);
}

bool entry_reads_head(NotesSection section, std::string_view ext) {
  return (section == NotesSection::Notes && ext != "excalidraw") || is_requests_section(section);
}

const NoteEntry& entry_of_walked_file(WalkedFile& file, NotesSection section, std::string_view head) {
  auto entry = std::make_shared<const NoteEntry>(build_note_entry(
      file.path, file.name, section, file.status, [&] { return std::string(head.substr(0, kHeadBytes)); }));
  entry_cache().store(file.key, section, file.status, entry);
  file.entry = std::move(entry);
  return *file.entry;
}

void forget_cached_entry(const fs::path& path) {
  NoteEntryCache* cache = g_cache.load();
  if (!cache) return;
  cache->forget(cache_key(path));
}

namespace {

// Folders are listed and files looked at by one thread per core (at most
// 16); a folder's files go out in batches, so that one large folder is
// shared too.
constexpr size_t kMaxWalkThreads = 16;
constexpr size_t kFileBatch = 128;

// A folder of the walk, open once its listing starts.
struct WalkFolder {
  fw::Fd fd;
  std::string key;  // cache key of the folder
  std::string rel;  // relative item path of the folder ("" for the section folder)
  std::string raw;  // the same with the names' own bytes
};

// A folder to list, or a batch of the files of a listed one.
struct WalkItem {
  std::shared_ptr<WalkFolder> folder;
  std::vector<std::string> files;  // empty: list the folder
};

// The items of a folder open as `fd`, as the system lists them (getdents64
// in large pieces); "." and ".." and items whose type cannot be had are left
// out. False when the listing failed on the way (what was listed stays).
template <class OnItem>
bool list_folder(int fd, OnItem&& on_item) {
  alignas(8) static thread_local char buf[65536];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      }
      on_item(name, type);
    }
  }
}

// The folders below the section folder, listed by several threads: a shared
// stack of work items, and the count of items being worked on, so that the
// walk ends when both are empty.
class ParallelWalk {
 public:
  ParallelWalk(const OpenSection& open, NotesSection section, const FileVisitor& visit, WalkEntries entries)
      : open_(open), section_(section), visit_(visit), entries_(entries) {}

  void run(std::shared_ptr<WalkFolder> top, std::vector<WalkedFile>& files) {
    // A section folder without sub-folders and with few files is done here
    // alone; anything larger is shared by the threads.
    std::vector<WalkItem> more;
    std::vector<std::string> names = list(*top, more);
    if (more.empty() && names.size() <= kFileBatch) {
      look_at_files(*top, names, files);
      return;
    }
    pending_ = std::move(more);
    if (!names.empty()) pending_.push_back({std::move(top), std::move(names)});
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWalkThreads);
    std::vector<std::vector<WalkedFile>> found(threads);
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) {
      // Refused: fewer helpers; this thread works too.
      if (!runtime::start_threads([&] { workers.emplace_back([this, &found, t] { work(found[t]); }); })) break;
    }
    work(found[0]);
    for (auto& w : workers) w.join();
    size_t total = 0;
    for (const auto& part : found) total += part.size();
    files.reserve(total);
    for (auto& part : found)
      for (auto& f : part) files.push_back(std::move(f));
  }

 private:
  void work(std::vector<WalkedFile>& out) {
    std::vector<WalkItem> more;
    for (;;) {
      WalkItem item;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) return;
        item = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
      }
      more.clear();
      if (item.files.empty()) item.files = list(*item.folder, more);
      {
        // The first batch stays here; the rest go to whoever is free.
        while (item.files.size() > kFileBatch) {
          std::vector<std::string> batch(std::make_move_iterator(item.files.end() - kFileBatch),
                                         std::make_move_iterator(item.files.end()));
          item.files.resize(item.files.size() - kFileBatch);
          more.push_back({item.folder, std::move(batch)});
        }
      }
      if (!more.empty()) {
        {
          std::lock_guard lock(mutex_);
          for (auto& m : more) pending_.push_back(std::move(m));
        }
        // One waiting thread for each new item: waking them all for every
        // folder costs a busy machine more than the listing itself.
        for (size_t k = 0; k < more.size(); ++k) ready_.notify_one();
      }
      look_at_files(*item.folder, item.files, out);
      bool finished;
      {
        std::lock_guard lock(mutex_);
        finished = --busy_ == 0 && pending_.empty();
      }
      if (finished) ready_.notify_all();
    }
  }

  // Lists the folder: answers its files of the section's kinds and adds
  // its sub-folders to `more`.
  std::vector<std::string> list(WalkFolder& folder, std::vector<WalkItem>& more) {
    std::vector<std::string> files;
    if (!folder.fd.valid()) {
      // Looked up from the section folder again, so that a folder swapped
      // for a link since it was listed is not entered.
      int err = 0;
      folder.fd = beneath::open(open_.fd.get(), folder.raw, O_RDONLY | O_DIRECTORY, err);
      if (!folder.fd.valid()) return files;
    }
    list_folder(folder.fd.get(), [&](const char* name, unsigned char type) {
      if (name[0] == '.') return;
      if (type == DT_REG) {
        if (section_has_extension(section_, extension_of_name(name))) files.emplace_back(name);
      } else if (type == DT_DIR) {
        std::string n(name);
        if (is_tool_folder_at(folder.fd.get(), n)) return;
        auto sub = std::make_shared<WalkFolder>();
        sub->key = folder.key + "/" + n;
        sub->rel = folder.rel.empty() ? raw_name_text(n) : folder.rel + "/" + raw_name_text(n);
        sub->raw = folder.raw.empty() ? n : folder.raw + "/" + n;
        more.push_back({std::move(sub), {}});
      }
    });
    return files;
  }

  void look_at_files(const WalkFolder& folder, const std::vector<std::string>& names, std::vector<WalkedFile>& out) {
    for (const std::string& name : names) {
      int err = 0;
      std::optional<FileStatus> st = file_status(folder.fd.get(), name.c_str(), err);
      if (!st) continue;
      WalkedFile f;
      f.key.assign(folder.key).append("/").append(name);
      f.path = folder.rel;
      if (!f.path.empty()) f.path.push_back('/');
      f.path.append(raw_name_text(name));
      f.name = name;
      f.status = *st;
      if (entries_ == WalkEntries::All)
        f.entry = shared_entry_for(f.key, f.path, name, folder.fd.get(), name.c_str(), section_, *st);
      else
        f.entry = entry_cache().lookup(f.key, section_, *st);
      if (!visit_ || visit_(folder.fd.get(), name.c_str(), f)) out.push_back(std::move(f));
    }
  }

  const OpenSection& open_;
  NotesSection section_;
  const FileVisitor& visit_;
  WalkEntries entries_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<WalkItem> pending_;
  size_t busy_ = 0;
};

}  // namespace

Result<std::vector<WalkedFile>> walk_section_files(const std::string& root, NotesSection section,
                                                   const FileVisitor& visit, WalkEntries entries) {
  FW_TRY(OpenSection open, open_section(root, section));
  // The section folder is opened here first: its failure ends the walk.
  auto top = std::make_shared<WalkFolder>();
  top->fd = fw::Fd(::openat(open.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top->fd.valid()) return fail("Cannot read " + path_text(open.dir) + ": " + errno_text(errno));
  top->key = cache_key(open.dir);
  std::vector<WalkedFile> files;
  ParallelWalk(open, section, visit, entries).run(std::move(top), files);
  return files;
}

bool walked_before(const WalkedFile& a, const WalkedFile& b) {
  if (a.status.modified_ms != b.status.modified_ms) return a.status.modified_ms > b.status.modified_ms;
  return a.path < b.path;
}

namespace {

// The files in walk_section's order. Pointers are sorted, not the files:
// a large library sorts several times faster so.
std::vector<const WalkedFile*> newest_first(const std::vector<WalkedFile>& files) {
  std::vector<const WalkedFile*> order;
  order.reserve(files.size());
  for (const WalkedFile& f : files) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](const WalkedFile* a, const WalkedFile* b) { return walked_before(*a, *b); });
  return order;
}

}  // namespace

Result<std::vector<NoteEntry>> walk_section(const std::string& root, NotesSection section) {
  FW_TRY(std::vector<WalkedFile> files, walk_section_files(root, section, {}));
  std::vector<NoteEntry> entries;
  entries.reserve(files.size());
  for (const WalkedFile* f : newest_first(files)) {
    entries.push_back(*f->entry);
    entries.back().path = f->path;
  }
  return entries;
}

}  // namespace fw::notes
