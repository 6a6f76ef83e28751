#include "app/temp_siblings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/helpers.hpp"
#include "app/paths.hpp"
#include "base/atomic_file.hpp"
#include "base/hash.hpp"
#include "base/temp_owner.hpp"

namespace fw {

namespace fs = std::filesystem;

namespace {

using Nanos = unsigned __int128;

Nanos now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<Nanos>(ts.tv_sec) * 1000000000u + static_cast<Nanos>(ts.tv_nsec);
}

// The running saves of this process: their temporaries by path and, once
// made, by file, and when each began.
struct Running {
  std::mutex mutex;
  uint64_t next_id = 1;
  std::map<uint64_t, std::pair<std::string, Nanos>> holds;  // id → (path, start)
  std::multiset<std::pair<dev_t, ino_t>> files;
};

Running& running() {
  static Running* r = new Running;  // used until the process ends
  return *r;
}

std::string path_key(const fs::path& path) { return path.lexically_normal().native(); }

// Whether a running save of this process holds the file, or began after the
// time the file carries (its stamp, else its modification time).
bool held_here(const std::string& path, const struct stat& st, Nanos file_time) {
  Running& r = running();
  std::lock_guard lock(r.mutex);
  if (r.files.count({st.st_dev, st.st_ino})) return true;
  for (const auto& [id, hold] : r.holds)
    if (hold.first == path || hold.second <= file_time) return true;
  return false;
}

// The stamp of a stamped name for `name`, or none when it is not one.
std::optional<Nanos> stamp_of(std::string_view candidate, std::string_view prefix) {
  if (!candidate.starts_with(prefix)) return std::nullopt;
  std::string_view hex = candidate.substr(prefix.size());
  if (hex.empty() || hex.size() > 32 || (hex.size() > 1 && hex[0] == '0')) return std::nullopt;
  Nanos value = 0;
  for (char c : hex) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<Nanos>(digit);
  }
  return value;
}

// Removes the candidate `name` in `dir` when it is stale. `stamp` is the time
// its name carries, if any.
void remove_if_stale(int dir, const fs::path& folder, const std::string& name, std::optional<Nanos> stamp) {
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return;
  struct stat st {};
  bool stale = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (stale) {
    Nanos mtime = static_cast<Nanos>(st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec) * 1000000000u +
                  static_cast<Nanos>(st.st_mtim.tv_nsec);
    stale = !held_here(path_key(folder / name), st, stamp ? std::max(*stamp, mtime) : mtime);
  }
  // A save of any process holds the lock on its temporary while it runs.
  if (stale && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(dir, name.c_str(), 0);
  }
}

// The folders outside the program's own that hold temporaries of ours are
// remembered, one file each in <data>/temp-folders named for the folder's
// path (16 hex digits of its hash) and holding that path, so that a start
// finds what killed saves and exports left beside the user's files.
constexpr size_t kRememberedFoldersLimit = 4096;
constexpr size_t kRememberedPathLimit = 4096;

std::optional<fs::path> remembered_folders_dir() {
  auto data = paths::data_dir();
  if (!data) return std::nullopt;
  return *data / "temp-folders";
}

fs::path remembrance_of(const fs::path& dir, const fs::path& folder) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(folder.native())));
  return dir / hex;
}

bool is_remembrance_name(std::string_view name) {
  if (name.size() != 16) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Whether `folder` is one of the program's own folders or inside one, which
// the start-up pruning goes through anyway.
bool in_own_folders(const fs::path& folder) {
  for (const auto& own : {paths::data_dir(), paths::cache_dir(), paths::private_temp_dir()}) {
    if (!own) continue;
    const fs::path relative = folder.lexically_relative(own->lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
}

// Whether the folder open as `dir` holds a temporary named for its process.
bool holds_owned_temps(int dir) {
  Fd listing_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.valid()) return true;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (!listing) return true;
  listing_fd.release();  // the listing owns it now
  bool found = false;
  while (struct dirent* d = ::readdir(listing))
    if (temp_owner_of(d->d_name)) {
      found = true;
      break;
    }
  ::closedir(listing);
  return found;
}

// Remembers the folder of the temporary `temp` when it is not one of ours.
// Called once the temporary exists, so that a start-up pruning that forgot
// the folder in the meantime finds it there when it looks again.
void remember_folder_of(const fs::path& temp) {
  std::error_code ec;
  const fs::path folder = fs::absolute(temp, ec).parent_path().lexically_normal();
  if (ec || folder.empty() || folder.native().size() > kRememberedPathLimit || in_own_folders(folder)) return;
  auto dir = remembered_folders_dir();
  if (!dir) return;
  const fs::path entry = remembrance_of(*dir, folder);
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0) return;
  if (!paths::ensure_private_dir(dir->parent_path()) || !paths::ensure_private_dir(*dir)) return;
  (void)write_file_atomically(entry, folder.native());
}

// The folder a remembrance names, or none when it is not one we wrote.
std::optional<fs::path> remembered_folder(const fs::path& dir, const fs::path& entry) {
  Fd fd(::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kRememberedPathLimit)
    return std::nullopt;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return std::nullopt;
  fs::path folder(text);
  if (text.find('\0') != std::string::npos || !folder.is_absolute() || remembrance_of(dir, folder) != entry)
    return std::nullopt;
  return folder;
}

// Removes what killed writes of gone processes left in the remembered
// folders, and forgets the folders that hold no temporary of ours any more.
void prune_remembered_folders() {
  auto dir = remembered_folders_dir();
  if (!dir) return;
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end && entries.size() < kRememberedFoldersLimit;
       it.increment(ec))
    if (is_remembrance_name(it->path().filename().native())) entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    const std::optional<fs::path> folder = remembered_folder(*dir, entry);
    if (!folder) {
      ::unlink(entry.c_str());
      continue;
    }
    const Fd at(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) ::unlink(entry.c_str());
      continue;
    }
    remove_gone_owners_temps(at.get());
    if (holds_owned_temps(at.get())) continue;
    ::unlink(entry.c_str());
    // A write that made its temporary there meanwhile may have found the
    // remembrance still in place: looked at again once it is gone.
    if (holds_owned_temps(at.get())) (void)write_file_atomically(entry, folder->native());
  }
}

}  // namespace

TempSiblingHold TempSiblingHold::stamped(const fs::path& target) {
  // Claimed before the name is stamped: the stamp is never older than the
  // start of its own save.
  TempSiblingHold hold{fs::path()};
  hold.path_ = temp_sibling_name(target);
  Running& r = running();
  std::lock_guard lock(r.mutex);
  r.holds[hold.id_].first = path_key(hold.path_);
  return hold;
}

TempSiblingHold::TempSiblingHold(fs::path temp) : path_(std::move(temp)) {
  Running& r = running();
  std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.holds[id_] = {path_.empty() ? std::string() : path_key(path_), now_ns()};
}

TempSiblingHold::TempSiblingHold(TempSiblingHold&& other) noexcept
    : path_(std::move(other.path_)), id_(std::exchange(other.id_, 0)), lock_fd_(std::move(other.lock_fd_)) {}

TempSiblingHold::~TempSiblingHold() {
  if (id_ == 0) return;
  Running& r = running();
  std::lock_guard lock(r.mutex);
  r.holds.erase(id_);
  if (lock_fd_.valid()) {
    struct stat st {};
    if (::fstat(lock_fd_.get(), &st) == 0) {
      auto it = r.files.find({st.st_dev, st.st_ino});
      if (it != r.files.end()) r.files.erase(it);
    }
    lock_fd_.close_now();
  }
}

bool TempSiblingHold::hold_file(int fd) {
  if (id_ == 0 || lock_fd_.valid() || fd < 0) return true;
  Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return true;
  struct stat st {};
  if (::fstat(own.get(), &st) != 0) return true;
  // A cleanup of another process holds the lock only while it looks at the
  // file and removes it.
  while (::flock(own.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  lock_fd_ = std::move(own);
  {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    r.files.insert({st.st_dev, st.st_ino});
  }
  // Between the file's making and its lock such a cleanup may have taken it.
  struct stat named {};
  if (path_.empty()) return true;
  if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) return false;
  if (temp_owner_of(path_.filename().native())) remember_folder_of(path_);
  return true;
}

void TempSiblingHold::hold_path() {
  const Fd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  hold_file(fd.get());
}

void remove_stale_temp_at(int dir, const fs::path& folder, const std::string& temp) {
  remove_if_stale(dir, folder, temp, std::nullopt);
}

namespace {

// The stamped and ".saving" temporaries of the item `name` in the folder
// open as `dir`.
void remove_stale_siblings_in(int dir, const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return;
  // The names this program gives the temporaries of `name`.
  const std::string stamped = temp_sibling_name_at(fs::path(std::string(name)), 0).native();
  const std::string own = stamped.substr(0, stamped.size() - 1);                       // ".x.tmp-{us}-"
  const std::string prefix = own.substr(0, own.size() - temp_owner_tag().size() - 1);  // ".x.tmp-"
  const std::string saving = prefix.substr(0, prefix.size() - 5) + ".saving";          // ".x.saving"
  remove_if_stale(dir, folder, saving, std::nullopt);
  Fd listing_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.valid()) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (!listing) return;
  listing_fd.release();  // the listing owns it now
  std::vector<std::pair<std::string, std::optional<Nanos>>> found;
  while (struct dirent* d = ::readdir(listing)) {
    std::string_view seen(d->d_name);
    if (!seen.starts_with(prefix)) continue;
    if (auto stamp = stamp_of(seen, own)) {
      found.emplace_back(std::string(seen), *stamp);  // this process's: by the time of its save
    } else if (auto owner = temp_owner_of(seen)) {
      if (temp_owner_gone(*owner)) found.emplace_back(std::string(seen), std::nullopt);
    } else if (auto earlier = stamp_of(seen, prefix)) {
      found.emplace_back(std::string(seen), *earlier);  // named without its owner by earlier versions
    }
  }
  ::closedir(listing);
  for (const auto& [candidate, stamp] : found) remove_if_stale(dir, folder, candidate, stamp);
}

}  // namespace

void remove_stale_temp_siblings(const fs::path& target) {
  auto in_folder_of = [](const fs::path& file) {
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return;
    remove_stale_siblings_in(dir.get(), folder, file.filename().native());
    // And what killed writes of gone processes left beside other files there.
    remove_gone_owners_temps(dir.get());
  };
  in_folder_of(target);
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) in_folder_of(resolved);
  }
}

void remove_stale_extension_temp(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("tmp");
  if (temp == target) return;
  fs::path folder = temp.parent_path().empty() ? fs::path(".") : temp.parent_path();
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) remove_stale_temp_at(dir.get(), folder, temp.filename().native());
}

void prune_gone_temporaries() {
  std::vector<fs::path> roots;
  for (auto folder : {paths::data_dir(), paths::cache_dir(), paths::private_temp_dir()})
    if (folder) roots.push_back(*folder);
  // The folders themselves and two levels below them, but never through a
  // link, and no more than a few thousand folders in all.
  size_t budget = 4096;
  std::function<void(const fs::path&, int)> prune = [&](const fs::path& folder, int depth) {
    if (budget == 0) return;
    --budget;
    remove_gone_owners_temps(folder, true);
    if (depth == 2) return;
    std::error_code ec;
    std::vector<fs::path> below;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) below.push_back(it->path());
    for (const fs::path& sub : below) prune(sub, depth + 1);
  };
  for (const fs::path& root : roots) prune(root, 0);
  prune_remembered_folders();
}

}  // namespace fw
