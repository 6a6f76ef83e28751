#include "notes/fs_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "notes/text.hpp"

namespace fw::notes::fsops {

std::string error_text(int err) { return std::strerror(err); }

std::string error_text(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category() ? error_text(ec.value())
                                                                                             : ec.message();
}

uint64_t time_ms(const struct timespec& ts) {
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

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

int make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return 0;
  return ec.value() ? ec.value() : EIO;
}

int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // A file system without the flag: check, then rename.
  if (exists_no_follow(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

fs::path saving_sibling(const fs::path& target) {
  return target.parent_path() / ("." + text::lossy(target.filename().native()) + ".saving");
}

std::mutex& save_lock(const fs::path& target) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(target.lexically_normal().native()) % locks.size()];
}

std::optional<TempWriteFailure> write_through_temp(const fs::path& target, std::string_view content,
                                                   const TempWriteOptions& options) {
  fs::path temp = saving_sibling(target);
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return TempWriteFailure{TempWriteStage::Open, errno};
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.create_mode);
  if (fd < 0) return TempWriteFailure{TempWriteStage::Open, errno};
  auto fail_open_file = [&](TempWriteStage stage) {
    int err = errno;
    ::close(fd);
    return TempWriteFailure{stage, err};
  };
  if (options.force_mode && ::fchmod(fd, *options.force_mode) != 0) return fail_open_file(TempWriteStage::Protect);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_open_file(TempWriteStage::Write);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (options.sync && ::fsync(fd) != 0) return fail_open_file(TempWriteStage::Write);
  if (::close(fd) != 0) return TempWriteFailure{TempWriteStage::Write, errno};
  int err =
      options.no_replace ? rename_noreplace(temp, target) : (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno);
  if (err != 0) {
    ::unlink(temp.c_str());
    return TempWriteFailure{TempWriteStage::Rename, err};
  }
  return std::nullopt;
}

}  // namespace fw::notes::fsops
