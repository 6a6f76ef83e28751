/*
 * Swaps a finished temporary into place by name within one open folder. The path overload opens
 * that folder and hands over to the descriptor overload, which branches on what was expected: no
 * file leads to a rename that refuses to overwrite, a symbolic link to an identity check alone,
 * and a file to a lock, two identity checks and a plain rename. Each successful branch ends by
 * syncing the folder.
 */
#include "app/replace_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/fd.hpp"

namespace fw {

namespace {

// Drops what is finer than a millisecond: 12 s and 345678901 ns give 12345. Times before 1970
// become 0, as the result is unsigned.
uint64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

ReplaceOutcome failed(int err) { return {ReplaceOutcome::Kind::Failed, err}; }
ReplaceOutcome changed() { return {ReplaceOutcome::Kind::Changed, 0}; }

// Errors are ignored because the rename has already happened, so the outcome stays Replaced.
void sync_folder(int dir) {
  Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)::fsync(folder.get());
}

}  // namespace

int rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // Only these errors lead to the fallback; others, such as EEXIST, are the final answer.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // A file system without the flag: check, then rename.
  struct stat st {};
  // Links are not followed, so even a dangling link counts as an item in the way.
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

FileSeen FileSeen::of(const struct stat& st) {
  FileSeen seen;
  seen.exists = true;
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  seen.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  seen.mtime_ms = mtime_ms_of(st);
  return seen;
}

bool FileSeen::same_as(const struct stat& st) const {
  return exists && st.st_dev == dev && st.st_ino == ino && st.st_size >= 0 &&
         static_cast<uint64_t>(st.st_size) == size && mtime_ms_of(st) == mtime_ms;
}

ReplaceOutcome replace_if_unchanged(int dir, const std::string& temp, const std::string& name,
                                    const FileSeen& expected) {
  if (test_hooks::before_replace) test_hooks::before_replace(name);
  if (!expected.exists) {
    const int err = rename_noreplace(dir, temp, dir, name);
    if (err == EEXIST) return changed();
    if (err != 0) return failed(err);
    sync_folder(dir);
    return {};
  }
  // O_NOFOLLOW makes a link fail with ELOOP, handled below, and O_NONBLOCK keeps a named pipe from
  // stalling the open.
  Fd locked(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!locked.valid()) {
    const int err = errno;
    if (err == ENOENT) return changed();
    if (err != ELOOP) return failed(err);
    // A symbolic link is replaced by the new file (only notes do that); a
    // link takes no lock, so only its own identity is checked.
    struct stat link {};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? changed() : failed(errno);
    if (!expected.same_as(link)) return changed();
  } else {
    // The lock is held by another save only for its check and rename; any
    // other program holding it that long gets its turn first.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls without blocking, since a blocking flock could not stop at the deadline.
    while (::flock(locked.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return failed(errno);
      if (std::chrono::steady_clock::now() > give_up) return {ReplaceOutcome::Kind::Locked, 0};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    struct stat held {
    }, at_name{};
    if (::fstat(locked.get(), &held) != 0) return failed(errno);
    if (::fstatat(dir, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? changed() : failed(errno);
    // Both must match: if another save renamed inode 11 over inode 10 during the wait, the locked
    // file is still 10 as expected, but the name now leads to 11.
    if (!expected.same_as(held) || !expected.same_as(at_name)) return changed();
  }
  // The locked descriptor is still in scope, so the lock covers the rename too.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return failed(errno);
  sync_folder(dir);
  return {};
}

ReplaceOutcome replace_if_unchanged(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    const FileSeen& expected) {
  // A bare name such as "a.txt" has no parent and means the current folder.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return failed(errno);
  return replace_if_unchanged(dir.get(), temp.filename().string(), target.filename().string(), expected);
}

}  // namespace fw
