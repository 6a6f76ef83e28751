/*
 * Replaces a file by writing a hidden sibling and renaming it over the target, with the small
 * time, stat and folder helpers such saves need. The caller opens the folder, and the sibling is
 * created, renamed and removed relative to that descriptor. write_through_temp takes no lock
 * itself, so callers hold save_lock for the target until it returns.
 */
#include "notes/fs_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/beneath.hpp"
#include "app/replace_file.hpp"
#include "app/temp_siblings.hpp"
#include "base/fd.hpp"
#include "notes/text.hpp"

namespace fw::notes::fsops {

uint64_t time_ms(const struct timespec& ts) {
  // Half a second before 1970 is stored as -1 s plus 500000000 ns, so the sign of the seconds is
  // enough.
  if (ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t now_ms() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return time_ms(ts);
}

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

int make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return 0;
  return ec.value() ? ec.value() : EIO;
}

std::string saving_name(std::string_view name) { return "." + text::lossy(name) + ".saving"; }

std::mutex& save_lock(const fs::path& target) {
  static std::array<std::mutex, 64> locks;
  // Normalizing is by spelling only: "/a/./b" and "/a/b" share a lock, a link and its target may
  // not. Unrelated paths can share one of the 64 too, so a thread holding one must not ask for a
  // second.
  return locks[std::hash<std::string>{}(target.lexically_normal().native()) % locks.size()];
}

std::optional<TempWriteFailure> write_through_temp(int dir, const fs::path& folder, const std::string& name,
                                                   std::string_view content, const TempWriteOptions& options) {
  const std::string temp = saving_name(name);
  remove_stale_temp_at(dir, folder, temp);
  struct stat st {};
  if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      ::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT)
    return TempWriteFailure{TempWriteStage::Open, errno};
  TempSiblingHold hold(folder / temp);
  beneath::Fd fd(
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.create_mode));
  if (!fd.valid()) return TempWriteFailure{TempWriteStage::Open, errno};
  hold.hold_file(fd.get());
  // From here on the temporary is ours: whatever fails, it goes.
  auto failed = [&](TempWriteStage stage, int err) {
    // The caller's errno was already copied into err, so closing and unlinking cannot overwrite
    // it.
    fd.close_now();
    ::unlinkat(dir, temp.c_str(), 0);
    return TempWriteFailure{stage, err};
  };
  // Unlike the mode given to openat, fchmod ignores the process's mask; done before the write, it
  // keeps content from ever sitting under other bits.
  if (options.force_mode && ::fchmod(fd.get(), *options.force_mode) != 0) return failed(TempWriteStage::Protect, errno);
  if (int err = write_all(fd.get(), content); err != 0) return failed(TempWriteStage::Write, err);
  if (options.sync && ::fsync(fd.get()) != 0) return failed(TempWriteStage::Write, errno);
  if (int err = fd.close_now()) return failed(TempWriteStage::Write, err);
  if (options.expect) {
    const ReplaceOutcome replaced = replace_if_unchanged(dir, temp, name, *options.expect);
    // No system call failed here, so err is 0 and callers must go by the stage.
    if (replaced.kind == ReplaceOutcome::Kind::Changed) return failed(TempWriteStage::Changed, 0);
    if (replaced.kind == ReplaceOutcome::Kind::Locked) return failed(TempWriteStage::Rename, EWOULDBLOCK);
    if (!replaced.ok()) return failed(TempWriteStage::Rename, replaced.err);
    return std::nullopt;
  }
  int err = options.no_replace ? rename_noreplace(dir, temp, dir, name)
                               : (::renameat(dir, temp.c_str(), dir, name.c_str()) == 0 ? 0 : errno);
  if (err != 0) return failed(TempWriteStage::Rename, err);
  if (options.sync) {
    // The rename itself survives a crash once the folder is synced.
    beneath::Fd folder_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed sync is ignored because the target is already replaced, and a failure would promise
    // it is unchanged.
    if (folder_fd.valid()) (void)::fsync(folder_fd.get());
  }
  return std::nullopt;
}

}  // namespace fw::notes::fsops
