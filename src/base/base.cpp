/*
 * Wraps system calls and byte-text chores so that callers get results or errno numbers instead of
 * partial work. The file replacement ties most of it together: it pulls pieces from a callback,
 * names a temporary with a unique stamp, keeps the descriptor in an Fd and pushes the bytes
 * through write_all. Failures travel as plain error numbers and become sentences in errno_text.
 * Splitting functions return views into the caller's text, which must outlive them.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/os_random.hpp"
#include "base/split.hpp"
#include "base/temp_owner.hpp"
#include "base/unique_stamp.hpp"

namespace fw {

bool os_random(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop advances by what came. After a
    // false answer the buffer may be partly filled.
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close_now() {
  // Emptied before closing, so the destructor cannot close the number again, by when another
  // thread may have been given it.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return errno;
  return 0;
}

void Fd::reset(int fd) {
  // Resetting to the number already held must leave it open, or the object would keep a closed
  // descriptor.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

uint64_t unique_stamp() {
  static std::atomic<uint64_t> floor{0};  // the least stamp still free
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const uint64_t now = ns > 0 ? static_cast<uint64_t>(ns) : 0;
  uint64_t free = floor.load(std::memory_order_relaxed);
  uint64_t stamp = 0;
  do {
    // When the clock stalls or steps back, the floor wins: with floor 101 and clock 100 the stamp
    // is 101 and the floor becomes 102. A lost exchange reloads `free` and chooses again, so two
    // threads never share a stamp. Uniqueness holds within this process only.
    stamp = now > free ? now : free;
  } while (!floor.compare_exchange_weak(free, stamp + 1, std::memory_order_relaxed));
  return stamp;
}

std::string unique_id(std::string_view prefix) {
  // Sixteen hex digits for 64 bits, and the terminating zero.
  char digits[17];
  const int n = std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(unique_stamp()));
  std::string id(prefix);
  id.append(digits, static_cast<size_t>(n));
  return id;
}

std::string errno_text(int err) {
  // One error number has two causes; the process limit is asked for to tell them apart.
  if (err == EFBIG) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      return "the file would grow past the file-size limit this program runs under; raise the limit (ulimit -f) or "
             "write a smaller file";
    return "the file would grow past the largest file its file system holds";
  }
  if (err == ENOSPC || err == EDQUOT) return "the disk is full; free some space and try again";
  char buffer[256];
  // The GNU strerror_r answers the text, in the buffer or a static string.
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

std::string error_code_text(const std::error_code& ec) {
  // Only in these categories is the value an errno number; elsewhere it would be worded as an
  // unrelated error.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return errno_text(ec.value());
  return "an unexpected error (" + std::string(ec.category().name()) + " " + std::to_string(ec.value()) + ")";
}

std::string os_cause_or(int err, std::string_view otherwise) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EIO:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return errno_text(err);
    default:
      return std::string(otherwise);
  }
}

// With the signal ignored, a write past the limit fails with EFBIG instead of ending the process.
// The setting is process-wide.
void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

std::function<std::string_view()> single_piece(std::string_view bytes) {
  // The view is captured, not the bytes, so they must outlive the returned function.
  return [bytes, given = false]() mutable -> std::string_view {
    if (given) return {};
    given = true;
    return bytes;
  };
}

int write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return write_file_atomically(path, single_piece(bytes), mode);
}

int write_file_atomically(const std::filesystem::path& path, const std::function<std::string_view()>& next_piece,
                          mode_t mode) {
  // A bare file name has no parent, and an empty path could not be opened for the sync below.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // What killed writes into this folder left goes first.
  remove_gone_owners_temps(folder);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(unique_stamp()));
  std::filesystem::path temp = path;
  // Appended piece by piece: GCC 12 warns of a false overlap in a chain of
  // + on temporaries here.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += temp_owner_tag();
  name += '-';
  name += hex;
  // The temporary stays in the target's folder because rename cannot cross file systems.
  temp.replace_filename(name);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.valid()) return errno;
  // Held while it is written, so that no clean-up of another process takes it.
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  // Takes the error by value, since close and unlink may overwrite errno.
  auto abandon = [&](int err) {
    fd.close_now();
    ::unlink(temp.c_str());
    return err;
  };
  for (std::string_view piece = next_piece(); !piece.empty(); piece = next_piece()) {
    if (int err = write_all(fd.get(), piece); err != 0) return abandon(err);
  }
  // Synced before the rename; otherwise a crash could leave the final name on data that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Close can still report a delayed write error, so it is checked while the old file is in place.
  if (int err = fd.close_now(); err != 0) return abandon(err);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already visible here, so a failed folder sync is not reported.
  if (dir.valid()) ::fsync(dir.get());
  return 0;
}

// Line ends are separators: "a\r\nb\n" gives "a", "b" and an empty last line, and an empty text
// gives one empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == text.size()) break;
    pos = end + 1;
  }
  return out;
}

ReadAll read_all(int fd, size_t limit) {
  ReadAll out;
  char buffer[64 * 1024];
  while (out.bytes.size() <= limit) {
    // At most one byte past the limit, which is enough to tell it was passed.
    const size_t room = limit - out.bytes.size();
    // Comparing before adding 1 keeps kNoReadLimit from wrapping to a request for zero bytes. With
    // limit 10 and 10 bytes held, one more is asked for: none means the end, one means EFBIG.
    const size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (n == 0) return out;
    out.bytes.append(buffer, static_cast<size_t>(n));
  }
  out.error = EFBIG;
  return out;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing becomes EIO, as retrying could loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would never end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues after the inserted text, so replacing "a" with "aa" does not match its own output.
    pos += to.size();
  }
}

std::vector<std::string_view> split_nonempty(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    // Skips empty parts: "a,,b," split at a comma gives "a" and "b".
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace fw
