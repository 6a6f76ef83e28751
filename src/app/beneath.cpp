#include "app/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/path_text.hpp"
#include "base/split.hpp"

namespace fw::beneath {

namespace {

// 1: openat2 works, 0: not known yet, -1: the kernel lacks it.
std::atomic<int> g_openat2{0};
std::atomic<bool> g_force_walk{false};

// The components of a relative path, "." left out; false for an absolute
// path or one with "..".
bool split(std::string_view relative, std::vector<std::string>& pieces) {
  if (!relative.empty() && relative[0] == '/') return false;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view piece = relative.substr(pos, end - pos);
    if (piece == "..") return false;
    if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
    pos = end + 1;
  }
  return true;
}

std::string joined(const std::vector<std::string>& pieces, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out.push_back('/');
    out += pieces[i];
  }
  return out;
}

bool use_openat2() { return !g_force_walk.load() && g_openat2.load() >= 0; }

// openat2 beneath `dir` with no link followed; -1 with errno. ENOSYS marks
// the kernel as lacking it; the caller walks instead on ENOSYS and on EPERM
// (a system-call filter may answer that), where the walk gives the file's
// own answer.
int openat2_beneath(int dir, const std::string& path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, path.empty() ? "." : path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      g_openat2.store(1);
      return static_cast<int>(fd);
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) g_openat2.store(-1);
    return -1;
  }
}

// The flags of the folders a lookup passes: they are only looked in, so
// search permission is enough, as it is for openat2.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// One step of the walk: the folder `name` in `dir`, never a link.
Fd step_into(int dir, const std::string& name, int& err) {
  Fd next(::openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (next.valid()) return next;
  err = errno;
  if (err == ENOTDIR) {
    // O_DIRECTORY answers ENOTDIR for a link too: tell the two apart.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
  }
  return Fd();
}

// Walks the first `count` components from `dir`, making missing folders when
// asked. Answers the folder reached (a fresh descriptor, also for count 0).
Fd walk(int dir, const std::vector<std::string>& pieces, size_t count, bool create_missing, int& err) {
  Fd cur(::openat(dir, ".", kFolderFlags));
  if (!cur.valid()) {
    err = errno;
    return Fd();
  }
  for (size_t i = 0; i < count; ++i) {
    if (create_missing && ::mkdirat(cur.get(), pieces[i].c_str(), 0777) != 0 && errno != EEXIST) {
      err = errno;
      return Fd();
    }
    Fd next = step_into(cur.get(), pieces[i], err);
    if (!next.valid()) return Fd();
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

Fd open_folder(const std::string& path, int& err) {
  Fd fd(::open(path.c_str(), kFolderFlags));
  if (!fd.valid()) err = errno;
  return fd;
}

Fd open(int dir, std::string_view relative, int flags, int& err, mode_t mode) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  std::vector<std::string> pieces;
  if (!split(relative, pieces)) {
    err = EXDEV;
    return Fd();
  }
  if (use_openat2()) {
    int fd = openat2_beneath(dir, joined(pieces, pieces.size()), flags, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != ENOSYS && errno != EPERM) {
      err = errno;
      return Fd();
    }
  }
  if (pieces.empty()) {
    Fd self(::openat(dir, ".", flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL), mode));
    if (!self.valid()) err = errno;
    return self;
  }
  Fd parent = walk(dir, pieces, pieces.size() - 1, false, err);
  if (!parent.valid()) return Fd();
  Fd fd(::openat(parent.get(), pieces.back().c_str(), flags, mode));
  if (!fd.valid()) {
    err = errno;
    // O_DIRECTORY answers ENOTDIR for a link; the link is what matters.
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(parent.get(), pieces.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      err = ELOOP;
  }
  return fd;
}

Place open_parent(int dir, std::string_view relative, bool create_missing, int& err) {
  std::vector<std::string> pieces;
  if (!split(relative, pieces)) {
    err = EXDEV;
    return {};
  }
  if (pieces.empty()) {
    err = EINVAL;
    return {};
  }
  Place place;
  place.name = pieces.back();
  if (use_openat2()) {
    int fd = openat2_beneath(dir, joined(pieces, pieces.size() - 1), kFolderFlags, 0);
    if (fd >= 0) {
      place.folder = Fd(fd);
      return place;
    }
    if (errno != ENOSYS && errno != EPERM && !(errno == ENOENT && create_missing)) {
      err = errno;
      return {};
    }
  }
  place.folder = walk(dir, pieces, pieces.size() - 1, create_missing, err);
  if (!place.folder.valid()) return {};
  return place;
}

Fd make_folders(int dir, std::string_view relative, int& err) {
  std::vector<std::string> pieces;
  if (!split(relative, pieces)) {
    err = EXDEV;
    return Fd();
  }
  return walk(dir, pieces, pieces.size(), true, err);
}

bool kernel_resolves_beneath() {
  if (g_openat2.load() == 0) {
    Fd probe(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (probe.valid()) Fd(openat2_beneath(probe.get(), "", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  }
  return g_openat2.load() > 0;
}

void force_walk_for_testing(bool on) { g_force_walk.store(on); }

std::optional<std::string> below(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::string_view text = path.native();
  const auto offset = offset_below(folder.native(), text);
  if (!offset) return std::nullopt;
  std::string rest;
  for (std::string_view level : split_nonempty(text.substr(*offset), '/')) {
    if (!rest.empty()) rest += '/';
    rest += level;
  }
  return rest;
}

}  // namespace fw::beneath
